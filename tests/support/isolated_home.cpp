// Compiled into every test program (not into the support library, so that it always runs): before
// any test, the XDG folders point at a fresh folder of this process, so that no test reads or
// writes the settings, recent files or recovery copies of the person running the tests, and no
// two test processes see each other's. A test that needs other values sets them itself.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{

struct IsolatedHome
{
    IsolatedHome()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/varn-test-home.XXXXXX";
        if (!mkdtemp(templ.data()))
        {
            std::perror("varn tests: cannot make a private XDG folder");
            std::exit(1);  // better than writing into the real ones
        }
        root = templ;
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        {
            const std::string dir = root + "/" + name;
            std::filesystem::create_directories(dir);
            setenv(name, dir.c_str(), 1);
        }
    }
    ~IsolatedHome()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::string root;
};

const IsolatedHome g_home;

} // namespace
