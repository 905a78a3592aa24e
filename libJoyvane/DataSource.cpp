#include "DataSource.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace Joyvane {

DataSource::DataSource(const std::string& name) : name(name) {
    if (!open(QIODevice::ReadOnly)) {
        throw std::runtime_error("Failed to open data source.\n");
    }
}

DataSource::~DataSource() = default;

bool DataSource::isSequential() const {
    return true;
}

qint64 DataSource::readData(char* data, qint64 maxlen) {
    // Saturate rather than truncate, so that a huge request never turns negative.
    qint64 length = std::min<qint64>(maxlen, std::numeric_limits<int>::max());
    return Read(data, static_cast<int>(std::max<qint64>(length, 0)));
}

qint64 DataSource::writeData(const char*, qint64) {
    return -1;
}

} // namespace Joyvane
