#include "urlencoding.h"

#include <QTest>
#include <QUrl>

using namespace quorrin;

class TestUrlEncoding : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void encodesAsABrowserWould_data();
    void encodesAsABrowserWould();
    void sendsEveryAddressAsParsingWould_data();
    void sendsEveryAddressAsParsingWould();
    void acceptsDownloadSchemesOnly_data();
    void acceptsDownloadSchemesOnly();
};

void TestUrlEncoding::encodesAsABrowserWould_data()
{
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QByteArray>("sent");

    QTest::newRow("plain address")
        << QStringLiteral("http://example.com/a.zip") << QByteArray("http://example.com/a.zip");
    QTest::newRow("space in the path") << QStringLiteral("http://example.com/a b.zip")
                                       << QByteArray("http://example.com/a%20b.zip");
    QTest::newRow("already encoded space stays") << QStringLiteral("http://example.com/a%20b.zip")
                                                 << QByteArray("http://example.com/a%20b.zip");
    QTest::newRow("accented letters as UTF-8")
        << QStringLiteral("https://example.com/été/Fichier à lire.pdf")
        << QByteArray("https://example.com/%C3%A9t%C3%A9/Fichier%20%C3%A0%20lire.pdf");
    QTest::newRow("encoded Latin-1 byte stays")
        << QStringLiteral("http://example.com/%E9t%E9") << QByteArray("http://example.com/%E9t%E9");
    QTest::newRow("international host in punycode")
        << QStringLiteral("http://bücher.de/x") << QByteArray("http://xn--bcher-kva.de/x");
    QTest::newRow("query keeps its separators")
        << QStringLiteral("http://example.com/get?name=a b&lang=fr&path=%2F")
        << QByteArray("http://example.com/get?name=a%20b&lang=fr&path=%2F");
    QTest::newRow("percent that starts no escape") << QStringLiteral("http://example.com/100%.zip")
                                                   << QByteArray("http://example.com/100%25.zip");
    QTest::newRow("fragment is not sent") << QStringLiteral("http://example.com/a.zip#part2")
                                          << QByteArray("http://example.com/a.zip");
    QTest::newRow("blanks around a pasted address")
        << QStringLiteral("  http://example.com/a.zip\n") << QByteArray("http://example.com/a.zip");
    QTest::newRow("user and port kept") << QStringLiteral("ftp://anna:s%40f@example.com:2121/f")
                                        << QByteArray("ftp://anna:s%40f@example.com:2121/f");
    QTest::newRow("no scheme") << QStringLiteral("example.com/a.zip") << QByteArray();
    QTest::newRow("no host") << QStringLiteral("http:///a.zip") << QByteArray();
    QTest::newRow("empty") << QString() << QByteArray();
}

void TestUrlEncoding::encodesAsABrowserWould()
{
    QFETCH(QString, pasted);
    QFETCH(QByteArray, sent);
    QCOMPARE(percentEncodedUrl(pasted), sent);
}

// Plain addresses skip the parser; these, and those that only look plain, must come out as a
// parse gives them, with the server a parse names.
void TestUrlEncoding::sendsEveryAddressAsParsingWould_data()
{
    QTest::addColumn<QString>("pasted");
    for (const char *address : {"http://127.0.0.1:8124/f0.bin",
                                "https://example.com/A-b_c~d.tar.gz?x=1&y=Z",
                                "ftp://files.example.org/pub//deep/",
                                "http://example.com",
                                "http://h:0/a",
                                "http://EXAMPLE.com/a",
                                "HTTP://example.com/a",
                                "http://127.1/a",
                                "http://2130706433/a",
                                "http://0x7f.0.0.1/a",
                                "http://127.000.0.1/a",
                                "http://256.0.0.1/a",
                                "http://h:080/a",
                                "http://h:65536/a",
                                "http://h:/a",
                                "http://xn--bcher-kva.de/a",
                                "http://xn--zz.de/a",
                                "http://-a.example/a",
                                "http://a--b.example/a",
                                "http://ab--c.example/a",
                                "http://example.com./a",
                                "http://a..b/a",
                                "http://h/a/../b",
                                "http://h/./b",
                                "http://h/a?",
                                "http://h/a?q=a+b",
                                "http://h/a%41",
                                "http://h/a;b",
                                "http://h/~a",
                                "http://user@h/a",
                                "http://h/a#frag",
                                "http://h?q=1",
                                " http://h/a "})
        QTest::newRow(address) << QString::fromLatin1(address);
}

void TestUrlEncoding::sendsEveryAddressAsParsingWould()
{
    QFETCH(QString, pasted);
    const QUrl url(pasted.trimmed(), QUrl::TolerantMode);
    const EncodedAddress encoded = encodeAddress(pasted);
    QCOMPARE(encoded.url, percentEncodedUrl(pasted));
    if (!encoded.url.isEmpty())
        QCOMPARE(encoded.server, url.scheme().toLatin1() + "://" + url.host().toUtf8() + ':' +
                                     QByteArray::number(url.port()));
}

void TestUrlEncoding::acceptsDownloadSchemesOnly_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<bool>("accepted");
    for (const char *scheme : {"http", "https", "ftp", "ftps", "HTTPS"})
        QTest::newRow(scheme) << QString::fromLatin1(scheme) << true;
    for (const char *scheme : {"file", "sftp", "gopher", "dict", "javascript", ""})
        QTest::newRow(*scheme ? scheme : "no scheme") << QString::fromLatin1(scheme) << false;
}

void TestUrlEncoding::acceptsDownloadSchemesOnly()
{
    QFETCH(QString, scheme);
    QFETCH(bool, accepted);
    QCOMPARE(isDownloadScheme(scheme), accepted);
}

QTEST_APPLESS_MAIN(TestUrlEncoding)
#include "tst_urlencoding.moc"
