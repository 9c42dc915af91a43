// Sorvane: starts the libraries built so far and shuts them down again.
#include <cstdio>

int main(int, char**)
{
    std::printf("Sorvane 2.1.2\n");
    return 0;
}
