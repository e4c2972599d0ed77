#pragma once
// A WebSocket client of the control API for tests: connects, sends JSON
// messages, keeps every message it receives in order, and waits for the
// replies and events a test expects (with a deadline).
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QTest>
#include <QUrl>
#include <QWebSocket>

#include <functional>
#include <vector>

class WsClient {
public:
    WsClient() {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
            received.push_back(QJsonDocument::fromJson(text.toUtf8()).object());
        });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] { closed = true; });
    }
    // Connects, with the token in the handshake's header when one is given.
    bool Open(const QString& url, const QString& bearer = {}, int timeoutMs = 5000) {
        QNetworkRequest request{QUrl(url)};
        if (!bearer.isEmpty()) request.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
        socket.open(request);
        return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState || closed; },
                               timeoutMs) &&
               socket.state() == QAbstractSocket::ConnectedState;
    }
    void Send(const QString& json) { socket.sendTextMessage(json); }
    // Sends and waits for the reply (the next reply or error after those seen).
    QJsonObject Ask(const QString& json, int timeoutMs = 5000) {
        const std::size_t replies = Replies();
        Send(json);
        if (!QTest::qWaitFor([&] { return Replies() > replies; }, timeoutMs)) return {};
        return LastReply();
    }
    std::size_t Replies() const {
        std::size_t n = 0;
        for (const QJsonObject& m : received) n += m.value("type").toString() != QLatin1String("event") ? 1 : 0;
        return n;
    }
    QJsonObject LastReply() const {
        for (auto it = received.rbegin(); it != received.rend(); ++it)
            if (it->value("type").toString() != QLatin1String("event")) return *it;
        return {};
    }
    // The events named `name`, in order.
    std::vector<QJsonObject> Events(const QString& name) const {
        std::vector<QJsonObject> out;
        for (const QJsonObject& m : received)
            if (m.value("type").toString() == QLatin1String("event") && m.value("event").toString() == name)
                out.push_back(m);
        return out;
    }
    bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 5000) {
        return QTest::qWaitFor(condition, timeoutMs);
    }

    QWebSocket socket;
    std::vector<QJsonObject> received;
    bool closed = false;
};
