#include "urlencoding.h"

#include <QTest>

using namespace quorrin;

class TestUrlEncoding : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void encodesAsABrowserWould_data();
    void encodesAsABrowserWould();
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
