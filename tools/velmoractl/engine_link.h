// velmoractl's connection to the engine's control socket on 127.0.0.1: whole frames out,
// whole frames in (assembled whatever TCP does), with time-outs, and the reasons a
// connection fails said in words.
#pragma once

#include "control_frame.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velmoractl {

class EngineLink {
  public:
    EngineLink() = default;
    ~EngineLink();
    EngineLink(const EngineLink &) = delete;
    EngineLink &operator=(const EngineLink &) = delete;

    // False with a message for people when no engine can be reached.
    bool Open(uint16_t port, std::string *why);
    bool Send(const cm::control::Frame &frame);

    enum class Got { frame, timeout, closed, interrupted };
    // The next frame within `ms` milliseconds; `interrupted` when *stop became true.
    Got Receive(cm::control::Frame &out, int ms, const volatile bool *stop = nullptr);
    // Asks for the status record and waits for it (other frames on the way are skipped).
    Got Status(cm::control::Frame &out, int ms);
    // How many bytes arrived that were not frames.
    uint64_t Dropped() const { return reader_.Dropped(); }

  private:
    int fd_ = -1;
    cm::control::FrameReader reader_;
};

// The message for a connection the engine closed or never answered.
std::string ClosedMessage(bool before_any_reply);
std::string NoAnswerMessage(int ms);

} // namespace velmoractl
