/*
 * Keeps the sink's name; writing is left to the derived classes.
 */
#include "DataSink.h"

namespace Joyvane {

DataSink::DataSink(const std::string& name) : name(name) {}

DataSink::~DataSink() = default;

} // namespace Joyvane
