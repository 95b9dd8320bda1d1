#include "test/cmd/trevalt/trevalt.h"

int main(int argc, char** argv) { return trevalt::Main(argc, argv); }
