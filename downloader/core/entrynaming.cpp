#include "entrynaming.h"

#include <QStringBuilder>

#include <algorithm>

namespace quorrin::downloader {
namespace {

bool isLineBreak(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

// For an address without a path ("http://alice:secret@host"), the text after the last "/" is
// its authority: the user name and password in it are no part of a file's name.
QString withoutUserInfo(const QString &authority)
{
    qsizetype end = authority.indexOf(QLatin1Char('?'));
    const qsizetype hash = authority.indexOf(QLatin1Char('#'));
    if (end < 0 || (hash >= 0 && hash < end))
        end = hash;
    const qsizetype at =
        authority.left(end < 0 ? authority.size() : end).lastIndexOf(QLatin1Char('@'));
    return at < 0 ? authority : authority.mid(at + 1);
}

} // namespace

std::optional<QString> fileNameFromAddress(const QString &address)
{
    // The request drops the blanks around the address; so does the name.
    const QString trimmed = address.trimmed();
    const qsizetype slash = trimmed.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return std::nullopt;
    QString name = trimmed.mid(slash + 1);
    if (trimmed.indexOf(QLatin1String("//")) == slash - 1)
        name = withoutUserInfo(name);
    name.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        name.clear();
    return name;
}

std::optional<QString> pathInSameDirectory(const QString &path, const QString &name)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return std::nullopt;
    // Allocated at its size: a long queue keeps one for each entry.
    return QString(QStringView(path).first(slash + 1) % name);
}

bool holdsLineBreak(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), isLineBreak);
}

QStringList addressLines(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isLineBreak(text.at(i)))
            continue;
        const QStringView line = QStringView(text).sliced(start, i - start).trimmed();
        if (!line.isEmpty())
            lines << line.toString();
        start = i + 1;
    }
    return lines;
}

} // namespace quorrin::downloader
