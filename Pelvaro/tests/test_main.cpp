// The tests' entry point; it hosts the updater when a scenario is named.
#include <gmock/gmock.h>
#include <cstdlib>
#include "UpdaterHost.h"

int main(int argc, char** argv)
{
    const char* scenario = std::getenv(kScenarioVariable);
    if (scenario && *scenario)
        return RunUpdaterHost(scenario);
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
