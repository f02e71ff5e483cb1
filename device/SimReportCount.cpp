/*
 * Keeps two totals in memory and rewrites them as one line of a file. It takes no lock, so calls
 * must be serialised by the owner; without an open file add() does nothing.
 */
#include "device/SimReportCount.h"

#include <QFile>
#include <QtGlobal>
#include <algorithm>

namespace {
constexpr auto kWriteEvery = std::chrono::milliseconds(100);
}

SimReportCount::SimReportCount(const QString &path)
{
    if (path.isEmpty())
        return;
    file_ = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!file_) {
        qWarning("Simulated keyboards: cannot write the report count %s", qPrintable(path));
        return;
    }
    write();
}

SimReportCount::~SimReportCount()
{
    if (!file_)
        return;
    write();
    std::fclose(file_);
}

bool SimReportCount::isLit(bool feature, const uint8_t *data, size_t length)
{
    const size_t from = feature ? 8 : 5;
    // Ends before byte 19, the checksum of a wireless report, which is non-zero even for some dark
    // reports.
    const size_t to = std::min(length, feature ? size_t(518) : size_t(19));
    for (size_t i = from; i < to; ++i)
        if (data[i] != 0)
            return true;
    return false;
}

void SimReportCount::add(bool feature, const uint8_t *data, size_t length)
{
    if (!file_)
        return;
    ++reports_;
    if (isLit(feature, data, length))
        ++lit_;
    if (std::chrono::steady_clock::now() - written_ >= kWriteEvery)
        write();
}

// Each line is 42 characters, since a 64-bit number has at most 20 digits, so a rewrite covers the
// old line completely.
void SimReportCount::write()
{
    written_ = std::chrono::steady_clock::now();
    std::rewind(file_);
    std::fprintf(file_, "%20llu %20llu\n", static_cast<unsigned long long>(reports_),
                 static_cast<unsigned long long>(lit_));
    std::fflush(file_);
}
