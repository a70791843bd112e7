#include <exception>
#include <iostream>

#include "app/Startup.h"
#include "core/Session.h"
#include "browser/PellorApplication.h"

int main(int argc, char** argv)
{
    try {
        pellor::PrepareStartup(pellor::ProgramDir());
    } catch (const std::exception& error) {
        // No window can show it yet: the data folder is where the configuration comes from.
        std::cerr << "pellor: " << error.what() << "\n";
        return 1;
    }
    pellor::PellorApplication app(argc, argv);
    return pellor::RunStartup(app);
}
