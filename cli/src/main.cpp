// quillet-cli: one command line, one request to the desktop program, one printed result.
#include "run.hpp"

int main(int argc, char** argv) { return cli::run_client_runtime(argc, argv); }
