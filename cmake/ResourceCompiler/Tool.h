#pragma once
// The resource compiler's command line:
//
//   sorvane_resource_compiler --sources <resources/source> --fonts <folder>
//       --output <folder> [--depfile <file>] [--embedded <checked-in file>...]
//
// Starts the toolkit, compiles (ResourceCompiler.h) and writes the outputs.
// A fault in the sources ends it with "file:line: error: reason" on
// standard error and exit code 1; nothing is written then. 2 for a bad
// command line.

namespace ResourceCompiler {

int runTool(int argc, char** argv);

} // namespace ResourceCompiler
