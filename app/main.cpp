#include "app/Startup.h"
#include "core/Session.h"
#include "browser/PellorApplication.h"

int main(int argc, char** argv)
{
    pellor::PrepareStartup(pellor::ProgramDir());
    pellor::PellorApplication app(argc, argv);
    return pellor::RunStartup(app);
}
