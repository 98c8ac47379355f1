// Captures the SDK's log lines through its application-callback output.
#pragma once

#include <string>
#include <vector>

namespace mk::test {

class log_capture {
  public:
    // Routes the SDK channel to the capture (no time stamps) with the given level mask.
    explicit log_capture(int level = 0xFF);
    ~log_capture();
    std::vector<std::string> lines() const;
    bool contains(const std::string &text) const;
    // Number of captured lines containing the text.
    int count(const std::string &text) const;
    void clear();
};

} // namespace mk::test
