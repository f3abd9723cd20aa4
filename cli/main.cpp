#include <cstdio>

int main() {
    std::puts("tessaline-cli: under construction");
    return 0;
}
