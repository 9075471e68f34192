// SPDX-License-Identifier: MIT
// What a router or another device on the home network sends back, read as
// the game reads it: every number and address checked before it is used,
// every answer bounded. No network: the bytes are made here.
#include "router/gatewaysearch.h"
#include "router/natpmpattempt.h"
#include "router/outsideaddress.h"
#include "router/pcpattempt.h"
#include "router/routerhttp.h"
#include "router/routetorouter.h"
#include "router/soap.h"

#include <QtTest>

using Progress = HttpAnswerReader::Progress;

namespace {

const QHostAddress Gateway(QStringLiteral("192.168.77.1"));

QByteArray natPmpAnswer(int opcode, int result, qsizetype size, quint16 privatePort = 2539)
{
    QByteArray bytes(size, '\0');
    if (size > 1)
        bytes[1] = char(128 + opcode);
    if (size > 3)
        bytes[3] = char(result);
    if (size > 9) {
        bytes[8] = char(privatePort >> 8);
        bytes[9] = char(privatePort & 0xff);
    }
    return bytes;
}

} // namespace

class TestRouterAnswers : public QObject {
    Q_OBJECT

private slots:
    // What the router says its outside address is, shown to the player and
    // copied for a friend: only a real IPv4 address gets through.
    void outsideAddressesAreReadStrictly_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("read");
        QTest::newRow("plain") << QByteArray("198.51.100.1") << "198.51.100.1";
        QTest::newRow("IPv4-mapped IPv6, shown as IPv4")
            << QByteArray("::ffff:198.51.100.1") << "198.51.100.1";
        QTest::newRow("three parts") << QByteArray("8.8.8") << "";
        QTest::newRow("one number") << QByteArray("134744072") << "";
        QTest::newRow("hexadecimal") << QByteArray("0x8.8.8.8") << "";
        QTest::newRow("a leading zero") << QByteArray("010.1.1.1") << "";
        QTest::newRow("a part past 255") << QByteArray("198.51.100.256") << "";
        QTest::newRow("blank around") << QByteArray(" 198.51.100.1") << "";
        QTest::newRow("a plain IPv6 address") << QByteArray("2001:db8::1") << "";
        QTest::newRow("words") << QByteArray("abc") << "";
        QTest::newRow("empty") << QByteArray() << "";
        QTest::newRow("a NUL inside") << QByteArray("198.51.100.1\0.5", 15) << "";
        QTest::newRow("very long") << QByteArray(100000, '1') << "";
    }

    void outsideAddressesAreReadStrictly()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, read);
        const QHostAddress address = parseOutsideAddress(text);
        QCOMPARE(address.isNull() ? QString() : address.toString(), read);
    }

    void outsideAddressesAreClassified_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<OutsideAddress>("kind");
        QTest::newRow("documentation range") << "198.51.100.1" << OutsideAddress::Public;
        QTest::newRow("public") << "203.0.113.7" << OutsideAddress::Public;
        QTest::newRow("10/8") << "10.1.2.3" << OutsideAddress::BehindSecondRouter;
        QTest::newRow("172.16/12") << "172.31.0.1" << OutsideAddress::BehindSecondRouter;
        QTest::newRow("172.32 is public") << "172.32.0.1" << OutsideAddress::Public;
        QTest::newRow("192.168/16") << "192.168.1.1" << OutsideAddress::BehindSecondRouter;
        QTest::newRow("carrier NAT") << "100.64.0.1" << OutsideAddress::BehindSecondRouter;
        QTest::newRow("past carrier NAT") << "100.128.0.1" << OutsideAddress::Public;
        QTest::newRow("none") << "0.0.0.0" << OutsideAddress::Unusable;
        QTest::newRow("loopback") << "127.0.0.1" << OutsideAddress::Unusable;
        QTest::newRow("link-local") << "169.254.1.1" << OutsideAddress::Unusable;
        QTest::newRow("multicast") << "224.0.0.1" << OutsideAddress::Unusable;
        QTest::newRow("reserved") << "240.0.0.1" << OutsideAddress::Unusable;
        QTest::newRow("broadcast") << "255.255.255.255" << OutsideAddress::Unusable;
        QTest::newRow("IPv6") << "2001:db8::1" << OutsideAddress::Unusable;
        QTest::newRow("null") << "" << OutsideAddress::Unusable;
    }

    void outsideAddressesAreClassified()
    {
        QFETCH(QString, address);
        QFETCH(OutsideAddress, kind);
        QCOMPARE(classifyOutsideAddress(QHostAddress(address)), kind);
    }

    // No router's outside address lies in the home network's own range,
    // private or not: a device there that forged it would be shown.
    void theHomeNetworksOwnRangeIsNoOutsideAddress()
    {
        const QPair<QHostAddress, int> home{QHostAddress(QStringLiteral("192.168.77.10")), 24};
        QCOMPARE(classifyOutsideAddress(QHostAddress(QStringLiteral("192.168.77.66")), home),
                 OutsideAddress::Unusable);
        QCOMPARE(classifyOutsideAddress(QHostAddress(QStringLiteral("192.168.78.1")), home),
                 OutsideAddress::BehindSecondRouter);
        const QPair<QHostAddress, int> publicHome{QHostAddress(QStringLiteral("198.51.100.10")),
                                                  24};
        QCOMPARE(classifyOutsideAddress(QHostAddress(QStringLiteral("198.51.100.1")), publicHome),
                 OutsideAddress::Unusable);
        QCOMPARE(classifyOutsideAddress(QHostAddress(QStringLiteral("203.0.113.1")), publicHome),
                 OutsideAddress::Public);
    }

    // A port from the router: 0, 99999 and words are none (99999 once
    // wrapped to 34463, and "abc" ended the game).
    void portsAreOneTo65535()
    {
        QCOMPARE(parsePort("2539"), quint16(2539));
        QCOMPARE(parsePort("1"), quint16(1));
        QCOMPARE(parsePort("65535"), quint16(65535));
        for (const char* none : {"0", "65536", "99999", "abc", "", "-1", "+80", " 80", "80 ",
                                 "0x50", "2539abc", "000002539"})
            QVERIFY2(parsePort(none) == 0, none);
    }

    // Where the game connects is where the URL says to its own parser: a
    // name in front of the host, or any host but the gateway, is refused.
    void onlyTheGatewaysUrlsAreFollowed_data()
    {
        QTest::addColumn<QByteArray>("url");
        QTest::addColumn<bool>("followed");
        QTest::addColumn<quint16>("port");
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("the gateway") << QByteArray("http://192.168.77.1:5000/rootDesc.xml") << true
                                     << quint16(5000) << QByteArray("/rootDesc.xml");
        QTest::newRow("no port") << QByteArray("http://192.168.77.1/ctl?x=1") << true << quint16(80)
                                 << QByteArray("/ctl?x=1");
        QTest::newRow("user-info naming another device")
            << QByteArray("http://192.168.77.10:5000@192.168.77.1/rootDesc.xml") << false
            << quint16(0) << QByteArray();
        QTest::newRow("user-info alone") << QByteArray("http://anna@192.168.77.1:5000/d.xml")
                                         << false << quint16(0) << QByteArray();
        QTest::newRow("another device") << QByteArray("http://192.168.77.10:5000/rootDesc.xml")
                                        << false << quint16(0) << QByteArray();
        QTest::newRow("a host name") << QByteArray("http://router.lan:5000/rootDesc.xml") << false
                                     << quint16(0) << QByteArray();
        QTest::newRow("port 0") << QByteArray("http://192.168.77.1:0/d.xml") << false << quint16(0)
                                << QByteArray();
        QTest::newRow("port 99999")
            << QByteArray("http://192.168.77.1:99999/d.xml") << false << quint16(0) << QByteArray();
        QTest::newRow("https") << QByteArray("https://192.168.77.1/d.xml") << false << quint16(0)
                               << QByteArray();
        QTest::newRow("relative") << QByteArray("/ctl/IPConn") << false << quint16(0)
                                  << QByteArray();
        QTest::newRow("a backslash") << QByteArray("http://192.168.77.10\\@192.168.77.1/d.xml")
                                     << false << quint16(0) << QByteArray();
        QTest::newRow("empty") << QByteArray() << false << quint16(0) << QByteArray();
    }

    void onlyTheGatewaysUrlsAreFollowed()
    {
        QFETCH(QByteArray, url);
        QFETCH(bool, followed);
        QFETCH(quint16, port);
        QFETCH(QByteArray, path);
        const std::optional<RouterUrl> read = routerUrl(url, Gateway);
        QCOMPARE(read.has_value(), followed);
        if (!read)
            return;
        QCOMPARE(read->host, Gateway);
        QCOMPARE(read->port, port);
        QCOMPARE(read->path, path);
    }

    void searchAnswersNameTheirLocation()
    {
        QCOMPARE(ssdpLocation("HTTP/1.1 200 OK\r\nST: x\r\nLocation:  http://a/b \r\n\r\n"),
                 QByteArray("http://a/b"));
        QCOMPARE(ssdpLocation("HTTP/1.1 200 OK\r\nLOCATION:http://a/b\r\n"),
                 QByteArray("http://a/b"));
        QCOMPARE(ssdpLocation("NOTIFY * HTTP/1.1\r\nLOCATION: http://a/b\r\n"), QByteArray());
        QCOMPARE(ssdpLocation("HTTP/1.1 404 Not Found\r\nLOCATION: http://a/b\r\n"), QByteArray());
        QCOMPARE(ssdpLocation("HTTP/1.1 200 OK\r\nST: x\r\n"), QByteArray());
        QCOMPARE(ssdpLocation(""), QByteArray());
    }

    // Answers as they come over a connection, a byte at a time or at once.
    void httpAnswersAreTakenInWhole_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<Progress>("progress");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("with a length")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello") << false
            << Progress::Done << QByteArray("hello");
        QTest::newRow("more than the length")
            << QByteArray("HTTP/1.1 200 OK\r\ncontent-length:5\r\n\r\nhello, and more") << false
            << Progress::Done << QByteArray("hello");
        QTest::newRow("cut short") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhel")
                                   << true << Progress::Bad << QByteArray();
        QTest::newRow("until closed") << QByteArray("HTTP/1.0 200 OK\r\n\r\n<root/>") << true
                                      << Progress::Done << QByteArray("<root/>");
        QTest::newRow("not yet closed") << QByteArray("HTTP/1.0 200 OK\r\n\r\n<root/>") << false
                                        << Progress::More << QByteArray();
        QTest::newRow("chunked") << QByteArray(
                                        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                        "3\r\nabc\r\n4;x=y\r\ndefg\r\n0\r\n\r\n")
                                 << false << Progress::Done << QByteArray("abcdefg");
        QTest::newRow("a chunk size that is no number")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n")
            << false << Progress::Bad << QByteArray();
        QTest::newRow("a chunk larger than the bound")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "7fffffffffffffff\r\nabc\r\n")
            << false << Progress::Bad << QByteArray();
        QTest::newRow("a length larger than the bound")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\nabc") << false
            << Progress::TooLong << QByteArray();
        QTest::newRow("a negative length")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nabc") << false
            << Progress::Bad << QByteArray();
        QTest::newRow("an error status") << QByteArray("HTTP/1.1 500 Internal Server Error\r\n"
                                                       "Content-Length: 2\r\n\r\nno")
                                         << false << Progress::Done << QByteArray("no");
        QTest::newRow("no HTTP at all")
            << QByteArray("SSH-2.0-OpenSSH\r\n\r\n") << false << Progress::Bad << QByteArray();
        QTest::newRow("closed before the headers end")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-") << true << Progress::Bad << QByteArray();
        // Bare LF line ends, which HTTP/1.1 readers take as CRLF.
        QTest::newRow("bare LF, with a length")
            << QByteArray("HTTP/1.1 200 OK\nContent-Length: 5\n\nhello") << false << Progress::Done
            << QByteArray("hello");
        QTest::newRow("bare LF, chunked")
            << QByteArray("HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n"
                          "3\nabc\n4;x=y\r\ndefg\n0\n\n")
            << false << Progress::Done << QByteArray("abcdefg");
        QTest::newRow("bare LF, until closed")
            << QByteArray("HTTP/1.0 200 OK\nServer: x\n\n<root/>\r\n") << true << Progress::Done
            << QByteArray("<root/>\r\n");
        QTest::newRow("a chunk longer than its size")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "3\r\nabcdef\r\n0\r\n\r\n")
            << false << Progress::Bad << QByteArray();
        QTest::newRow("chunked, closed after the last chunk")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "3\r\nabc\r\n0\r\n")
            << true << Progress::Done << QByteArray("abc");
        QTest::newRow("chunked, cut short")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "6\r\nabc")
            << true << Progress::Bad << QByteArray();
    }

    void httpAnswersAreTakenInWhole()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, closed);
        QFETCH(Progress, progress);
        QFETCH(QByteArray, body);
        for (const bool byteByByte : {false, true}) {
            HttpAnswerReader reader;
            Progress got = Progress::More;
            if (byteByByte) {
                for (qsizetype i = 0; i < bytes.size() && got == Progress::More; ++i)
                    got = reader.feed(bytes.sliced(i, 1));
            } else {
                got = reader.feed(bytes);
            }
            if (got == Progress::More && closed)
                got = reader.end();
            QCOMPARE(got, progress);
            if (progress == Progress::Done)
                QCOMPARE(reader.body(), body);
        }
    }

    // A chunked answer is decoded as it comes: it was once read again from
    // its start at every read, seconds of CPU for an answer that came a few
    // bytes at a time. What the reader holds undecoded is a line at most.
    void chunksAreDecodedAsTheyCome()
    {
        QByteArray answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        QByteArray body;
        for (int i = 0; body.size() < 40000; ++i) {
            const QByteArray chunk = QByteArray::number(i).repeated(1 + i % 7);
            answer += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
            body += chunk;
        }
        answer += "0\r\n\r\n";
        QVERIFY(answer.size() < HttpAnswerReader::MaxBytes);
        HttpAnswerReader reader;
        qsizetype mostHeld = 0;
        Progress got = Progress::More;
        for (qsizetype i = 0; i < answer.size() && got == Progress::More; i += 3) {
            got = reader.feed(answer.sliced(i, std::min<qsizetype>(3, answer.size() - i)));
            mostHeld = std::max(mostHeld, reader.buffered());
        }
        QCOMPARE(got, Progress::Done);
        QCOMPARE(reader.body(), body);
        QVERIFY2(mostHeld < 64, qPrintable(QString::number(mostHeld)));
    }

    // A description that never ends, headers that never end, and chunks
    // that never end: the reader gives up at its bound, never holding more.
    void anEndlessAnswerStopsAtTheBound_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("filler");
        QTest::newRow("body") << QByteArray("HTTP/1.1 200 OK\r\n\r\n")
                              << QByteArray("<device><deviceList>");
        QTest::newRow("headers") << QByteArray("HTTP/1.1 200 OK\r\n")
                                 << QByteArray("X-Filler: abcdefghijklmnop\r\n");
        QTest::newRow("chunks") << QByteArray(
                                       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
                                << QByteArray("10\r\n0123456789abcdef\r\n");
    }

    void anEndlessAnswerStopsAtTheBound()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, filler);
        HttpAnswerReader reader;
        QCOMPARE(reader.feed(head), Progress::More);
        qint64 fed = head.size();
        Progress got = Progress::More;
        while (got == Progress::More && fed < 64 * HttpAnswerReader::MaxBytes) {
            got = reader.feed(filler);
            fed += filler.size();
        }
        QCOMPARE(got, Progress::TooLong);
        QVERIFY(fed <= HttpAnswerReader::MaxBytes + filler.size());
    }

    // NAT-PMP answers, as libnatpmp would read them: a short answer once
    // showed what its buffer held before as the outside address.
    void natPmpAnswersAreCheckedBeforeLibnatpmpReadsThem_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<int>("opcode");
        QTest::addColumn<NatPmpDatagram>("verdict");
        QTest::newRow("outside address") << natPmpAnswer(0, 0, 12) << 0 << NatPmpDatagram::Answer;
        QTest::newRow("outside address, 4 bytes")
            << natPmpAnswer(0, 0, 4) << 0 << NatPmpDatagram::Drop;
        QTest::newRow("outside address, 8 bytes")
            << natPmpAnswer(0, 0, 8) << 0 << NatPmpDatagram::Drop;
        QTest::newRow("forward") << natPmpAnswer(2, 0, 16) << 2 << NatPmpDatagram::Answer;
        QTest::newRow("forward, 8 bytes") << natPmpAnswer(2, 0, 8) << 2 << NatPmpDatagram::Drop;
        QTest::newRow("forward, 12 bytes") << natPmpAnswer(2, 0, 12) << 2 << NatPmpDatagram::Drop;
        QTest::newRow("forward of another port")
            << natPmpAnswer(2, 0, 16, 2540) << 2 << NatPmpDatagram::Drop;
        QTest::newRow("forward, to an address request")
            << natPmpAnswer(2, 0, 16) << 0 << NatPmpDatagram::Drop;
        QTest::newRow("UDP forward, to a TCP request")
            << natPmpAnswer(1, 0, 16) << 2 << NatPmpDatagram::Drop;
        QTest::newRow("refused, 8 bytes")
            << natPmpAnswer(2, 2, 8) << 2 << NatPmpDatagram::ErrorAnswer;
        QTest::newRow("refused, 6 bytes") << natPmpAnswer(2, 2, 6) << 2 << NatPmpDatagram::Drop;
        QByteArray version1 = natPmpAnswer(0, 0, 12);
        version1[0] = 1;
        QTest::newRow("another version") << version1 << 0 << NatPmpDatagram::Drop;
        QTest::newRow("a request, not an answer")
            << QByteArray(2, '\0') << 0 << NatPmpDatagram::Drop;
        QTest::newRow("empty") << QByteArray() << 0 << NatPmpDatagram::Drop;
    }

    void natPmpAnswersAreCheckedBeforeLibnatpmpReadsThem()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(int, opcode);
        QFETCH(NatPmpDatagram, verdict);
        QCOMPARE(checkNatPmpDatagram(datagram, opcode, 2539), verdict);
    }

    // PCP: the request as the router reads it, and only the answer to it
    // taken: one with another nonce could come from anyone who guessed the
    // port, and would close or move the pinhole.
    void pcpAnswersMatchTheirRequest()
    {
        pcp::MapRequest request;
        request.nonce = QByteArray::fromHex("0102030405060708090a0b0c");
        request.client = QHostAddress(QStringLiteral("2001:db8:1::10"));
        request.port = 2539;
        request.lifetime = 3600;
        const QByteArray sent = pcp::mapRequest(request);
        QCOMPARE(sent.toHex(), QByteArray("0201000000000e1020010db8000100000000000000000010"
                                          "0102030405060708090a0b0c0600000009eb09eb"
                                          "00000000000000000000000000000000"));

        // As miniupnpd answered it.
        const QByteArray answer = QByteArray::fromHex(
            "0281000000000e100000000e000000000000000000000000"
            "0102030405060708090a0b0c0600000009eb09eb20010db8000100000000000000000010");
        const std::optional<pcp::MapAnswer> read = pcp::readMapAnswer(answer, request);
        QVERIFY(read);
        QCOMPARE(read->result, 0);
        QCOMPARE(read->lifetime, 3600u);
        QCOMPARE(read->epoch, 14u);
        QCOMPARE(read->externalPort, quint16(2539));
        QCOMPARE(read->externalAddress, request.client);

        QByteArray otherNonce = answer;
        otherNonce[30] = 'x';
        QByteArray otherPort = answer;
        otherPort[41] = char(0xec);
        QByteArray udp = answer;
        udp[36] = 17;
        QByteArray aRequest = answer;
        aRequest[1] = 1;
        QByteArray version1 = answer;
        version1[0] = 1;
        for (const QByteArray& none :
             {otherNonce, otherPort, udp, aRequest, version1, answer.left(59), answer.left(24),
              QByteArray(), answer + QByteArray(2000, '\0')})
            QVERIFY(!pcp::readMapAnswer(none, request));
        QByteArray refused = answer;
        refused[3] = 2;
        QCOMPARE(pcp::readMapAnswer(refused, request)->result, 2);
        QVERIFY(pcp::resultText(2).contains(QLatin1String("not authorized")));
        QVERIFY(pcp::resultText(200).contains(QLatin1String("200")));
    }

    // The IPv6 default route as the kernel lists it: its next hop is the
    // gateway asked; routes that are not the default, or lead nowhere, are
    // not.
    void theIpv6DefaultRouteIsRead()
    {
        const QByteArray routes =
            "20010db8000100000000000000000000 40 00000000000000000000000000000000 00 "
            "00000000000000000000000000000000 00000100 00000001 00000000 00000001     lan0\n"
            "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
            "20010db8000100000000000000000001 00000400 00000001 00000000 00000003     lan0\n"
            "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
            "fe800000000000000000000000000001 00000200 00000001 00000000 00000003    wlan0\n"
            "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
            "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";
        const std::optional<DefaultRoute6> route = defaultRoute6(routes);
        QVERIFY(route);
        // The lower metric wins; a link-local next hop is scoped to its link.
        QCOMPARE(route->gateway.toString(), QStringLiteral("fe80::1%wlan0"));
        QCOMPARE(route->interfaceName, QStringLiteral("wlan0"));
        QVERIFY(!defaultRoute6(routes.left(routes.indexOf('\n') + 1)));
        QVERIFY(!defaultRoute6("garbage\n\n" + QByteArray(1000, 'f')));
    }

    // The address a pinhole opens: the stable global one, not one that
    // changes (privacy) or is on its way out, nor one the internet cannot
    // reach.
    void thePinholesAddressIsStableAndGlobal()
    {
        const QHostAddress stable(QStringLiteral("2001:db8:1::10"));
        const QList<LocalAddress6> addresses{
            {QHostAddress(QStringLiteral("fe80::10")), false, false},
            {QHostAddress(QStringLiteral("fd00::10")), false, false},
            {QHostAddress(QStringLiteral("2001:db8:1::77")), true, false},
            {QHostAddress(QStringLiteral("2001:db8:1::66")), false, true},
            {QHostAddress(QStringLiteral("::ffff:198.51.100.7")), false, false},
            {QHostAddress(QStringLiteral("198.51.100.7")), false, false},
            {stable, false, false},
        };
        QCOMPARE(stableGlobalAddress(addresses), stable);
        QCOMPARE(stableGlobalAddress(addresses.mid(0, 6)), QHostAddress());
        QVERIFY(isGlobalIpv6(QHostAddress(QStringLiteral("2a02:8071::1"))));
        QVERIFY(!isGlobalIpv6(QHostAddress(QStringLiteral("ff02::c"))));
        QVERIFY(!isGlobalIpv6(QHostAddress(QStringLiteral("::1"))));
    }

    void soapAnswersAreReadWithTheirErrors()
    {
        const QByteArray envelope =
            "<?xml version=\"1.0\"?><s:Envelope><s:Body>"
            "<u:AddAnyPortMappingResponse><NewReservedPort>2540</NewReservedPort>"
            "</u:AddAnyPortMappingResponse></s:Body></s:Envelope>";
        const SoapAnswer reserved(200, envelope, "AddAnyPortMapping");
        QVERIFY(reserved.succeeded());
        QCOMPARE(reserved.value("NewReservedPort"), QByteArray("2540"));
        QCOMPARE(reserved.value("NewExternalIPAddress"), QByteArray());

        const SoapAnswer conflict(
            500,
            "<s:Envelope><s:Body><s:Fault><detail><UPnPError><errorCode>718</errorCode>"
            "<errorDescription>ConflictInMappingEntry</errorDescription></UPnPError>"
            "</detail></s:Fault></s:Body></s:Envelope>",
            "AddPortMapping");
        QCOMPARE(conflict.error(), 718);
        QVERIFY(conflict.errorText().contains(QLatin1String("718")));

        const SoapAnswer garbled(500, "<errorCode>abc</errorCode>", "AddPortMapping");
        QCOMPARE(garbled.error(), -1);
        const SoapAnswer empty(502, QByteArray(), "AddPortMapping");
        QCOMPARE(empty.error(), -1);

        // HTTP 200 is success only with the response to the action asked:
        // garbage once counted as success, and told nothing.
        const SoapAnswer junk(200, QByteArray(100000, '<'), "AddAnyPortMapping");
        QVERIFY(!junk.succeeded());
        QVERIFY(junk.isBad());
        QVERIFY(junk.errorText().contains(QLatin1String("AddAnyPortMapping")));
        QCOMPARE(junk.value("NewReservedPort"), QByteArray());
        QVERIFY(SoapAnswer(200, QByteArray(), "AddPortMapping").isBad());
        QVERIFY(SoapAnswer(200, envelope, "GetSpecificPortMappingEntry").isBad());
        QVERIFY(SoapAnswer(200, "<u:AddAnyPortMappingResponse/>", "AddAnyPortMapping").isBad());
        const SoapAnswer withHeader(200,
                                    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/"
                                    "envelope/\"><s:Header><x>1</x></s:Header><s:Body>"
                                    "<u:DeletePortMappingResponse xmlns:u=\"urn:x\"/>"
                                    "</s:Body></s:Envelope>",
                                    "DeletePortMapping");
        QVERIFY(withHeader.succeeded());
    }

    // What goes to the router is what was meant: values are escaped, so an
    // address or a name cannot add elements of its own.
    void soapRequestsEscapeTheirValues()
    {
        const QByteArray body =
            soapRequestBody("urn:schemas-upnp-org:service:WANIPConnection:1", "AddPortMapping",
                            {{"NewPortMappingDescription", "a<b>&c"}});
        QVERIFY(body.contains("<u:AddPortMapping xmlns:u=\"urn:schemas-upnp-org:service:"
                              "WANIPConnection:1\">"));
        QVERIFY(body.contains(
            "<NewPortMappingDescription>a&lt;b&gt;&amp;c</NewPortMappingDescription>"));
    }
};

QTEST_GUILESS_MAIN(TestRouterAnswers)
#include "tst_routeranswers.moc"
