#include <cstring>
#include <exception>
#include <iostream>
#include <string>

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
    std::string notice;
    try {
        notice = pellor::PrepareStartup(pellor::ProgramDir());
    } catch (const std::exception& error) {
        // The clerk reads why in a box of its own; whoever started the program from a terminal reads
        // it here.
        const std::string text = pellor::StartFailureText(error);
        std::cerr << "pellor: " << pellor::MaskSecrets(text) << "\n";
        return pellor::ShowStartFailure(argc, argv, pellor::MaskSecrets(text));
    }
    pellor::PellorApplication app(argc, argv);
    return pellor::RunStartup(app, notice);
}
