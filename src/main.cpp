#include <cstdio>

int main() {
  std::puts("Halvorantis");
  return 0;
}
