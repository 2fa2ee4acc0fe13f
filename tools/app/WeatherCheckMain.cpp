// ze-weather-check: the process entry of `ze-weather --check`, which the front end
// (WeatherFrontEnd.cpp) starts from its own folder with the same arguments. It judges what the run
// would be given (WeatherCheck.h) and starts nothing: it links the check alone, not the forecast
// model, the network, the interface or any service, so scripts/run.sh builds it first, in moments,
// and refuses what the run would refuse before the long build. Given the arguments without --check
// it judges them all the same.
//
// Exit status: 0 when the run would start (the help printed for --help), 2 and what is wrong on
// standard error when it would not.

#include "tools/app/WeatherCheck.h"

#include <iostream>
#include <string>
#include <variant>
#include <vector>

int main(int argc, char** argv)
{
    auto checked = weather::checkRun(std::vector<std::string>(argv + 1, argv + argc));
    if (const weather::RunProblem* problem = std::get_if<weather::RunProblem>(&checked))
        return weather::sayProblem(*problem);
    if (std::get<weather::CheckedRun>(checked).options.showHelp)
        std::cout << weather::kHelp;
    return 0;
}
