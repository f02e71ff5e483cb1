#pragma once

// A cheap record of what simulated keyboards received, for measuring runs that
// must not pay for the report log: how many reports came and how many of them
// lit a key, kept in memory and written to a file at most every 100 ms (and
// once more at the end) as one line "<reports> <lit reports>", each number
// right-aligned in 20 characters so that the file is rewritten in place.
//
// A report is lit by the same rule the measuring scripts apply to the report
// log: a feature report (a cabled frame) when a key slot, bytes 8 to 517, has
// a colour; any other report when its bytes 5 to 18 (a wireless report's
// colour groups) are not all zero.

#include <QString>
#include <chrono>
#include <cstdint>
#include <cstdio>

class SimReportCount
{
public:
    explicit SimReportCount(const QString &path);
    ~SimReportCount();
    SimReportCount(const SimReportCount &) = delete;
    SimReportCount &operator=(const SimReportCount &) = delete;

    bool isOpen() const { return file_ != nullptr; }
    void add(bool feature, const uint8_t *data, size_t length);

    static bool isLit(bool feature, const uint8_t *data, size_t length);

private:
    void write();

    std::FILE *file_ = nullptr;
    uint64_t reports_ = 0;
    uint64_t lit_ = 0;
    std::chrono::steady_clock::time_point written_{};
};
