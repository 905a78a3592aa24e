/*
 * Loads arbitrary bytes as a configuration, saves it, loads the saved text into a second
 * configuration and compares what both save. Everything passes through in-memory sources and
 * sinks, so a run touches no disk.
 */
#include "FuzzEntries.h"
#include "MemoryDataSink.h"
#include "MemoryDataSource.h"

#include "Configuration.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

using namespace Joyvane;
using JoyvaneTest::MemoryDataSource;

namespace {

// Sorting makes the comparison ignore the order in which bindings are written, while a lost, added
// or doubled line still shows.
std::vector<std::string> SortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string SaveText(const Configuration& configuration) {
    MemoryDataSink sink;
    Fuzz::Require(configuration.Save(sink), "saving to memory succeeds");
    return sink.GetText();
}

} // namespace

namespace Fuzz {

// Any file loads without error, and what it saves loads back to the same bindings.
int ConfigurationFile(const uint8_t* data, size_t size) {
    MemoryDataSource source("fuzz.config", std::string(reinterpret_cast<const char*>(data), size));
    Configuration loaded("Custom");
    loaded.Load("fuzz", source);
    Require(loaded.GetName() == "fuzz", "the name comes from the load");
    std::string saved = SaveText(loaded);
    // An empty text is accepted, as an input may yield nothing to save.
    Require(saved.empty() || saved.back() == '\n', "every saved line ends with a line feed");

    MemoryDataSource savedSource("saved.config", saved);
    Configuration reloaded("Custom");
    reloaded.Load("again", savedSource);
    Require(SortedLines(SaveText(reloaded)) == SortedLines(saved),
            "a saved configuration loads back to the same bindings");
    return 0;
}

} // namespace Fuzz
