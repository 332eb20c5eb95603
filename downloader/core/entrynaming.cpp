#include "entrynaming.h"

#include <QStringBuilder>

#include <algorithm>

namespace quorrin::downloader {
namespace {

bool isLineBreak(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

// The control characters (Unicode's Cc): C0, DEL and C1.
bool isControl(QChar c)
{
    const char16_t code = c.unicode();
    return code < 0x20 || (code >= 0x7f && code <= 0x9f);
}

// For an address without a path ("http://alice:secret@host"), the text after the last "/" is
// its authority: the user name and password in it are no part of a file's name.
QStringView withoutUserInfo(QStringView authority)
{
    qsizetype end = authority.indexOf(u'?');
    const qsizetype hash = authority.indexOf(u'#');
    if (end < 0 || (hash >= 0 && hash < end))
        end = hash;
    const qsizetype at = authority.first(end < 0 ? authority.size() : end).lastIndexOf(u'@');
    return at < 0 ? authority : authority.sliced(at + 1);
}

} // namespace

std::optional<QString> fileNameFromAddress(const QString &address)
{
    // The request drops the blanks around the address; so does the name.
    const QStringView trimmed = QStringView(address).trimmed();
    const qsizetype slash = trimmed.lastIndexOf(u'/');
    if (slash < 0)
        return std::nullopt;
    QStringView name = trimmed.sliced(slash + 1);
    if (trimmed.indexOf(u"//") == slash - 1)
        name = withoutUserInfo(name);
    QString kept = name.toString();
    kept.removeIf(isControl);
    if (kept == u"." || kept == u"..")
        kept.clear();
    return kept;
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
