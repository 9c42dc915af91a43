// The resource compiler (build-time tool): compiles resources/source into
// the forms, pictures, fonts and indexes the program embeds (Tool.h).

#include "cmake/ResourceCompiler/Tool.h"

int main(int argc, char** argv) { return ResourceCompiler::runTool(argc, argv); }
