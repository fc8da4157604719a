#include <cstdio>

int main() {
  std::fputs("quillet-cli: not built yet\n", stderr);
  return 4;
}
