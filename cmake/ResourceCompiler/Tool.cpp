/*
 * Reads the command line into Options, starts the toolkit, compiles in memory, writes the result
 * and turns the outcome into an exit code. The arguments are checked before the toolkit starts, so
 * a bad command line returns or exits with nothing to shut down.
 */
#include "cmake/ResourceCompiler/Tool.h"

#include "cmake/ResourceCompiler/ResourceCompiler.h"
#include "libs/tkl/Init_TKL.h"
#include "libs/xml/Init_XML.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace ResourceCompiler {

int runTool(int argc, char** argv)
{
    Options options;
    std::filesystem::path output;
    std::filesystem::path depfile;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Advances i past the value, so the loop does not take it for an argument.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "resource compiler: %s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--sources") options.sources = next();
        else if (arg == "--fonts") options.fonts = next();
        else if (arg == "--output") output = next();
        else if (arg == "--depfile") depfile = next();
        else if (arg == "--embedded") {
            while (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0) options.embedded.emplace_back(argv[++i]);
        } else {
            std::fprintf(stderr, "resource compiler: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    // The depfile and the embedded files may be left out.
    if (options.sources.empty() || options.fonts.empty() || output.empty()) {
        std::fprintf(stderr, "usage: sorvane_resource_compiler --sources <folder> --fonts <folder> --output <folder> "
                             "[--depfile <file>] [--embedded <file>...]\n");
        return 2;
    }

    if (!Hcy::TKL::initToolkit(Hcy::TKL::kTKLInterfaceVersion, Hcy::TKL::kTKLLibraryVersion)) {
        std::fprintf(stderr, "resource compiler: the toolkit did not start\n");
        return 1;
    }
    // Kept in a variable so that failures too reach the shutdown calls below.
    int status = 0;
    try {
        // Completes before writeOutputs starts, so a SourceError thrown here leaves the output
        // folder untouched.
        const Compilation compilation = compile(options);
        const WriteResult written = writeOutputs(compilation, output, depfile);
        if (!written.written.empty() || !written.removed.empty())
            std::printf("resources: %zu written, %zu removed, %zu unchanged\n", written.written.size(),
                        written.removed.size(), written.unchanged);
    } catch (const SourceError& e) {
        // SourceError derives from std::exception, so its handler must come first to keep the file
        // and line form.
        std::fprintf(stderr, "%s: error: %s\n", (e.file() + ":" + std::to_string(e.line())).c_str(), e.reason().c_str());
        status = 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "resource compiler: %s\n", e.what());
        status = 1;
    }
    // The compilation was local to the try block and is already destroyed here.
    Hcy::TKL::exitToolkit();
    exitXMLLibrary();
    return status;
}

} // namespace ResourceCompiler
