// quillmere-cli: placeholder until the command-line tool lands.
#include <cstdio>
int main() { std::fputs("quillmere-cli: not implemented yet\n", stderr); return 2; }
