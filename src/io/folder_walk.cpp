// SPDX-License-Identifier: MIT
#include "io/folder_walk.h"

#include <algorithm>
#include <exception>

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include "io/paths.h"
#include "plume/file.h"

namespace {

bool is_digit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// The end of the run that starts at i: digits or non-digits alike.
qsizetype run_end(const QString& s, qsizetype i) {
    const bool digits = is_digit(s[i]);
    while (i < s.size() && is_digit(s[i]) == digits) ++i;
    return i;
}

// Two digit runs by value, whatever their length: without leading zeros, the longer is
// larger, and equal lengths compare digit by digit.
int compare_numbers(QStringView a, QStringView b) {
    const auto strip = [](QStringView s) {
        qsizetype zeros = 0;
        while (zeros + 1 < s.size() && s[zeros] == QLatin1Char('0')) ++zeros;
        return s.mid(zeros);
    };
    const QStringView x = strip(a);
    const QStringView y = strip(b);
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    return x.compare(y);
}

// Plume's own test: the content is sniffed and the header read, as File > Open does first.
bool plume_reads(const QString& path) {
    try {
        plume::ImageFile::open(native_path(path));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

int natural_compare(const QString& a, const QString& b) {
    qsizetype i = 0;
    qsizetype j = 0;
    // The first difference that only tells names apart, not their place (leading zeros).
    int tie = 0;
    while (i < a.size() && j < b.size()) {
        const qsizetype i_end = run_end(a, i);
        const qsizetype j_end = run_end(b, j);
        const QStringView x = QStringView(a).mid(i, i_end - i);
        const QStringView y = QStringView(b).mid(j, j_end - j);
        const bool x_digits = is_digit(a[i]);
        const bool y_digits = is_digit(b[j]);
        int order = 0;
        if (x_digits && y_digits) {
            order = compare_numbers(x, y);
            if (order == 0 && tie == 0 && x.size() != y.size()) tie = x.size() < y.size() ? -1 : 1;
        } else {
            order = x.compare(y, Qt::CaseInsensitive);
        }
        if (order != 0) return order < 0 ? -1 : 1;
        i = i_end;
        j = j_end;
    }
    if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
    if (tie != 0) return tie;
    const int exact = a.compare(b);
    return exact < 0 ? -1 : (exact > 0 ? 1 : 0);
}

std::optional<QString> neighbour_image(const QString& path, FolderStep step) {
    const QFileInfo current(path);
    const QString name = current.fileName();
    QStringList names = current.dir().entryList(QDir::Files | QDir::Readable);
    const bool forward = step == FolderStep::Next;
    // Only the names beyond the current one, nearest first.
    names.removeIf([&](const QString& other) {
        const int order = natural_compare(other, name);
        return forward ? order <= 0 : order >= 0;
    });
    std::sort(names.begin(), names.end(), [forward](const QString& x, const QString& y) {
        const int order = natural_compare(x, y);
        return forward ? order < 0 : order > 0;
    });
    for (const QString& other : names) {
        const QString candidate = current.dir().filePath(other);
        if (plume_reads(candidate)) return candidate;
    }
    return std::nullopt;
}
