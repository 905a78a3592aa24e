#pragma once

#include "DataSource.h"

namespace Joyvane {

// A window of fixed length over another source; on destruction it skips the rest of the
// window so the inner source stands just after it.
class LimitReader : public DataSource {
public:
    LimitReader(DataSource& inner, int length);
    ~LimitReader() override;

    int Read(void* buffer, int length) override;
    int Skip(int count) override;

private:
    DataSource& inner;
    int remaining;
};

} // namespace Joyvane
