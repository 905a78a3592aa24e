#pragma once

// The targets a benchmark checks, each printed as met or MISSED as it is checked; the exit
// status tells whether all were met.
class Verdicts {
public:
    void Check(const char* target, bool met);
    int ExitStatus() const { return allMet ? 0 : 1; }

private:
    bool allMet = true;
};
