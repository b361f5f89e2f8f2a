// ContentFilter.exe: the host's content filter for tests and the demo.
#include "ContentFilter.h"

int main(int argc, char** argv)
{
    return doubles::RunContentFilterProgram(argc, argv);
}
