#pragma once
// A listener of an Icecast mount as a player is one: a plain HTTP GET on
// 127.0.0.1, the body collected on a thread of its own; and the decoding of
// what it heard with vorbisfile, link by link (a chained stream starts a
// new link, with its own serial number and comments, at every track
// change). Goertzel measures a tone in the decoded audio.
//
//     TestSupport::OggStreamListener listener(server.port(), "/live/stream");
//     eventually([&] { return listener.bytes().size() > 20000; });
//     auto links = TestSupport::decodeOggLinks(listener.bytes());

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vorbis/vorbisfile.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport {

class OggStreamListener {
public:
    OggStreamListener(uint16_t port, const std::string& path)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: test listener\r\n\r\n";
        if (::send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) return;
        m_thread = std::thread([this] { run(); });
    }
    ~OggStreamListener()
    {
        m_stop.store(true);
        if (m_thread.joinable()) m_thread.join();
        if (m_fd >= 0) ::close(m_fd);
    }
    OggStreamListener(const OggStreamListener&) = delete;
    OggStreamListener& operator=(const OggStreamListener&) = delete;

    // The response's header (up to its empty line) and the body after it.
    std::string header() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        const size_t end = m_all.find("\r\n\r\n");
        return end == std::string::npos ? std::string() : m_all.substr(0, end + 4);
    }
    std::string bytes() const
    {
        std::lock_guard<std::mutex> hold(m_lock);
        const size_t end = m_all.find("\r\n\r\n");
        return end == std::string::npos ? std::string() : m_all.substr(end + 4);
    }
    bool ended() const { return m_ended.load(); }

private:
    void run()
    {
        char buffer[16384];
        while (!m_stop.load()) {
            pollfd ready{m_fd, POLLIN, 0};
            if (::poll(&ready, 1, 50) != 1) continue;
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            std::lock_guard<std::mutex> hold(m_lock);
            m_all.append(buffer, size_t(n));
        }
        m_ended.store(true);
    }

    int m_fd = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_ended{false};
    mutable std::mutex m_lock;
    std::string m_all;
};

// One link of a chained Ogg Vorbis stream as vorbisfile decodes it.
struct OggLink {
    long serial = 0;
    long rate = 0;
    int channels = 0;
    std::vector<std::string> comments; // "KEY=value"
    std::vector<float> left, right;

    bool hasComment(const std::string& entry) const
    {
        for (const auto& c : comments)
            if (c == entry) return true;
        return false;
    }
};

// Decodes a stream held in memory (read as a network stream: no seeking);
// the links in order. Decoding stops at the first hole or the end.
inline std::vector<OggLink> decodeOggLinks(const std::string& bytes)
{
    struct Source {
        const std::string* data;
        size_t at;
    } source{&bytes, 0};
    ov_callbacks callbacks{};
    callbacks.read_func = [](void* out, size_t size, size_t count, void* self) -> size_t {
        auto* s = static_cast<Source*>(self);
        const size_t n = std::min(size * count, s->data->size() - s->at);
        std::memcpy(out, s->data->data() + s->at, n);
        s->at += n;
        return size ? n / size : 0;
    };
    std::vector<OggLink> links;
    OggVorbis_File file;
    if (ov_open_callbacks(&source, &file, nullptr, 0, callbacks) != 0) return links;
    long serial = -1;
    for (;;) {
        float** pcm = nullptr;
        int bitstream = 0;
        const long frames = ov_read_float(&file, &pcm, 4096, &bitstream);
        if (frames == OV_HOLE) continue;
        if (frames <= 0) break;
        if (ov_serialnumber(&file, -1) != serial || links.empty()) {
            serial = ov_serialnumber(&file, -1);
            OggLink link;
            link.serial = serial;
            const vorbis_info* info = ov_info(&file, -1);
            link.rate = info ? info->rate : 0;
            link.channels = info ? info->channels : 0;
            if (const vorbis_comment* comment = ov_comment(&file, -1))
                for (int i = 0; i < comment->comments; ++i)
                    link.comments.emplace_back(comment->user_comments[i], size_t(comment->comment_lengths[i]));
            links.push_back(std::move(link));
        }
        OggLink& link = links.back();
        link.left.insert(link.left.end(), pcm[0], pcm[0] + frames);
        link.right.insert(link.right.end(), pcm[link.channels > 1 ? 1 : 0], pcm[link.channels > 1 ? 1 : 0] + frames);
    }
    ov_clear(&file);
    return links;
}

// The power of `hz` in samples[from, to) by Goertzel's recurrence,
// normalised so that a full-scale sine gives about 0.25.
inline double goertzelPower(const std::vector<float>& samples, size_t from, size_t to, double hz, double rate)
{
    if (to > samples.size()) to = samples.size();
    if (to <= from) return 0.0;
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * hz / rate);
    double s1 = 0.0, s2 = 0.0;
    for (size_t i = from; i < to; ++i) {
        const double s0 = samples[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double n = double(to - from);
    return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / (n * n);
}

} // namespace TestSupport
