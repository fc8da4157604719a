#include <cstdio>

int main() {
  std::fputs("quillet: the desktop program is not built yet\n", stderr);
  return 1;
}
