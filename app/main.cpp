#include <cstring>
#include <exception>
#include <iostream>

#include "app/Startup.h"
#include "core/Session.h"
#include "core/Version.h"
#include "core/log/Log.h"
#include "browser/PellorApplication.h"

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "pellor " << pellor::ProgramVersion() << "\n";
        return 0;
    }
    try {
        pellor::PrepareStartup(pellor::ProgramDir());
    } catch (const std::exception& error) {
        // No window can show it yet: the data folder is where the configuration comes from.
        std::cerr << "pellor: " << pellor::MaskSecrets(error.what()) << "\n";
        return 1;
    }
    pellor::PellorApplication app(argc, argv);
    return pellor::RunStartup(app);
}
