#pragma once

#include <QIODevice>

#include <string>

namespace Joyvane {

// A readable, skippable source of bytes; also a read-only sequential QIODevice so that
// QImage can decode straight out of it. Read and Skip report by result: -1 is "nothing".
class DataSource : public QIODevice {
public:
    explicit DataSource(const std::string& name);
    ~DataSource() override;

    virtual int Read(void* buffer, int length) = 0;
    virtual int Skip(int count) = 0;

    const std::string& GetName() const { return name; }

    bool isSequential() const override;

protected:
    qint64 readData(char* data, qint64 maxlen) override;
    qint64 writeData(const char* data, qint64 len) override;

private:
    std::string name;
};

} // namespace Joyvane
