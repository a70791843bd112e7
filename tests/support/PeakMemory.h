#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace pellor::test {

// How far the process's resident memory rose above its level at construction, at its highest: for
// a test that shows a step never held a large answer in memory. The kernel's peak (VmHWM) is reset
// at construction where it lets a process do so (clear_refs 5); where it does not, the peak before
// the step is the base, which can only hide growth below it, never invent some.
class PeakMemoryGrowth
{
public:
    PeakMemoryGrowth()
    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";
        reset.flush();
        m_base = reset ? statusBytes("VmRSS:") : statusBytes("VmHWM:");
    }

    std::uint64_t bytes() const
    {
        const std::uint64_t peak = statusBytes("VmHWM:");
        return peak > m_base ? peak - m_base : 0;
    }

    // A field of /proc/self/status given in kB, in bytes; 0 when it is missing.
    static std::uint64_t statusBytes(const std::string& field)
    {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind(field, 0) != 0)
                continue;
            std::istringstream value(line.substr(field.size()));
            std::uint64_t kilobytes = 0;
            value >> kilobytes;
            return kilobytes * 1024;
        }
        return 0;
    }

private:
    std::uint64_t m_base = 0;
};

} // namespace pellor::test
