#pragma once

// The numbers given on a benchmark's command line, each with a value for when it is missing.
class BenchArguments {
public:
    BenchArguments(int argc, char** argv) : argc(argc), argv(argv) {}

    // The index-th argument (1 is the first after the program's name), or fallback.
    int Get(int index, int fallback) const;

private:
    int argc;
    char** argv;
};
