#pragma once

#include "DataSink.h"

#include <string>

// A sink that collects what is written.
class MemoryDataSink : public Joyvane::DataSink {
public:
    MemoryDataSink();

    int Write(const void* data, int length) override;

    const std::string& GetText() const { return text; }

private:
    std::string text;
};
