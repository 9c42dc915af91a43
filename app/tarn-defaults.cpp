// Writes the effects controller's default mapping files and its effect
// presets file into a folder (by default the installation data's, where the
// program looks for them): run after a change of the mappings' table or of
// the mapping format, and commit what it wrote.
//
//   build/app/sorvane-tarn-defaults ["resources/AutoConfig/Halcyra/Plexton Tarn/Atlas/"]

#include "Base/App/TarnDefaultFiles.h"
#include "libs/gp/String.h"

#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
    std::string folder = argc > 1 ? argv[1] : "resources/AutoConfig/Halcyra/Plexton Tarn/Atlas/";
    if (folder.empty() || folder.back() != '/') folder += '/';
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!TarnDefaultFiles::writeAll(Hcy::GP::W(folder))) {
        std::fprintf(stderr, "sorvane-tarn-defaults: the files could not be written into %s\n", folder.c_str());
        return 1;
    }
    // Installed files are read by every user.
    for (const auto& file : std::filesystem::directory_iterator(folder, error))
        std::filesystem::permissions(file.path(), std::filesystem::perms(0644), error);
    std::printf("%s\n", folder.c_str());
    return 0;
}
