// driftcheck: simulates free beads and tests their mean squared displacement against the
// Stokes-Einstein expectation, once or over a sweep of parameters around the chosen ones.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "physicalParameters.h"
#include "validationCommon.h"
#include "verifyBeadDiffusion.h"

namespace {

// The help goes to standard error, so it does not mix with results or csv rows on standard output.
void usage(const char* program) {
    static const char* const lines[] = {
        "       -CPU: Ask OpenCL to use the CPU instead of a GPU\n",
        "       -num_masses: Use this many masses (default 5)\n",
        "       -mass_separation_microns: Use this mass separation (default 0.01)\n",
        "       -viscosity_centiPoise: Use this as the viscosity (default 1)\n",
        "       -temperature_Celsius: Use this as the temperature (default 25)\n",
        "       -temperature_Kelvin: Use this as the temperature\n",
        "       -timestep_ns: Use this as the basic time step (default 9)\n",
        "       -burst: Run a burst of this many timesteps between reads (default 10)\n",
        "       -stride: When computing MSD, use bursts that are this many apart (default 1)\n",
        "       -repeat: Run this many bursts total (default 100)\n",
        "       -openCL_dir: Open the specified directory to load the openCL kernels (default is ./)\n",
        "       -seed: Use this random-number seed (default 42)\n",
        "       -check_range: Check a range of parameters around the selected and print csv.\n",
    };
    fprintf(stderr,
            "Usage: %s [-verbose] [-CPU] [-num_masses N] [-mass_separation_microns S] "
            "[-viscosity_centiPoise] [-temperature_Celsius T] [-temperature_Kelvin T] [-timestep_ns T] "
            "[-burst N] [-stride N] [-repeat N] [-openCL_dir directory] [-seed S] [-check_range]\n",
            program);
    for (const char* line : lines)
        fputs(line, stderr);
}

}  // namespace

// Scans the options, converts them to SI units, derives mass, force and damping from them, and
// then runs one test or the whole sweep. The exit status is 0 for a pass, 3 for a single test that
// did not pass and -1 for bad arguments or -help. A sweep ends with 0 whatever its rows say, so a
// script has to read the csv.
int main(int argc, char** argv) {
    // Progress reaches a log file or pipe as it is printed, and survives an interrupted run.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    bool help = false, checkRange = false, useCPU = false;
    int count = 100, seed = 42, burst = 10, stride = 1, repeat = 100;
    double separation = 0.01, viscosity = 1, temperature = 25, timeStep = 9;
    std::string openCLDirectory = "./";

    // The table's setters write straight into the locals above. The scan stops at the first bad
    // argument, and -help is acted on after the scan has ended. -temperature_Kelvin is stored as
    // Celsius, so of the two temperature options the later one wins.
    const bool scanned =
        scanOptions(argc, argv,
                    {flagOption("-help", help),
                     flagOption("-verbose", validationVerbose),
                     flagOption("-check_range", checkRange),
                     flagOption("-CPU", useCPU),
                     integerOption("-num_masses", count),
                     realOption("-mass_separation_microns", separation),
                     integerOption("-seed", seed),
                     realOption("-viscosity_centiPoise", viscosity),
                     realOption("-temperature_Celsius", temperature),
                     {"-temperature_Kelvin", true,
                      [&temperature](const char* value) { temperature = kelvinToCelsius(atof(value)); }},
                     realOption("-timestep_ns", timeStep),
                     integerOption("-burst", burst),
                     integerOption("-stride", stride),
                     integerOption("-repeat", repeat),
                     textOption("-openCL_dir", openCLDirectory)});
    // Zero or negative counts, which also come from -num_masses text that is no number, would give
    // a test without beads.
    if (!scanned || help || count < 1) {
        usage(argv[0]);
        return -1;
    }

    if (validationVerbose) printf("driftcheck version 01.00.00\n");
    // s serves as both bead spacing and bead radius; the default 0.01 microns becomes 1e-8 m.
    const double s = micronsToMeters(separation);
    const double dt = nanosecondsToSeconds(timeStep);
    const double T = celsiusToKelvin(temperature);
    const double m = massOfDnaLength(s);
    const double eta = centiPoiseToPascalSeconds(viscosity);
    // The force depends on the time step, so F and dt have to be changed together.
    const double F = randomForceMagnitude(s, T, eta, dt);
    const double D = massDamping(eta, s, m);
    if (validationVerbose) {
        printf("Mass = %lg\n", m);
        printf("Temperature = %lg K\n", T);
        printf("Viscosity = %lg Pascal-seconds\n", eta);
        printf("Mass damping = %lg\n", D);
        printf("Random force = %lg\n", F);
        printf("Time step = %lg s\n", dt);
    }

    if (!checkRange) {
        const int result = guardedTestRun([&] {
            // s goes in twice, as spacing and as radius; the 0 is the spring damping factor, as
            // free beads have no springs.
            return verifyBeadDiffusion(count, s, s, m, D, dt, F, T, eta, 0, seed, openCLDirectory, burst,
                                       repeat, stride, !useCPU);
        });
        // Both 1, a test that could not run, and 2, a test that failed, end here as exit status 3.
        if (result != 0) {
            printf("Failure.\n");
            return 3;
        }
        printf("Success!\n");
        return 0;
    }

    printf("Mass_sep_meters, Viscosity_Pas_sec, Time_step_sec, Temp_Kelvin, Success\n");
    for (const diffusionSweepRow& row : diffusionSweepRows(s, eta, dt, T)) {
        // Each row has its own guard, so running out of memory in one marks it N and the sweep
        // goes on.
        const int result = guardedTestRun([&] {
            return verifyBeadDiffusion(count, row.separation, row.separation, row.mass, row.damping,
                                       row.timeStep, row.randomForce, row.temperature, row.viscosity, 0, seed,
                                       openCLDirectory, burst, repeat, stride, !useCPU);
        });
        // The values follow the header's column order and are in SI units; N covers a test that
        // could not run as well as one that failed.
        printf("%lg, %lg, %lg, %lg, %s\n", row.separation, row.viscosity, row.timeStep, row.temperature,
               result == 0 ? "Y" : "N");
    }
    return 0;
}
