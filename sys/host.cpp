/*
 * Gathers what tells one machine's results from another's: microcode and board details read under
 * a root folder and, unless anonymity is asked for, the host name and a digest of the machine id.
 * ReadHost ties these together; it is handed the name, which RunningHostName can supply. A source
 * that is missing or empty leaves its own field unset and does not stop the others.
 */
#include "sys/host.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <sstream>

#include "sys/processor.h"

namespace sys {
namespace {

// Keeps the digest Pellucor's own: the same machine id hashed by another
// program gives another value.
constexpr std::string_view MachineIdPrefix = "pellucor-machine-id:";

// An empty text counts as no answer, so a value that passes holds at least one character.
std::optional<std::string> NonEmpty(std::optional<std::string> value) {
    return value && !value->empty() ? value : std::nullopt;
}

std::optional<std::string> Microcode(const Root& root) {
    const auto cpuinfo = ReadText(root, "proc/cpuinfo");
    if (!cpuinfo) {
        return std::nullopt;
    }
    std::istringstream lines(*cpuinfo);
    return NonEmpty(CpuinfoField(lines, "microcode"));
}

std::optional<std::string> DmiField(const Root& root, const char* name) {
    return NonEmpty(ReadLine(root, std::filesystem::path("sys/class/dmi/id") / name));
}

}  // namespace

Host ReadHost(const Root& root, std::optional<std::string> name, bool anonymous) {
    Host host{.microcode = Microcode(root),
              .boardVendor = DmiField(root, "board_vendor"),
              .boardName = DmiField(root, "board_name"),
              .biosVersion = DmiField(root, "bios_version")};
    if (!anonymous) {
        host.name = NonEmpty(std::move(name));
        if (const auto id = NonEmpty(ReadLine(root, "etc/machine-id"))) {
            host.machineId = MachineIdDigest(*id);
        }
    }
    return host;
}

std::string MachineIdDigest(std::string_view machineId) {
    return Sha256Hex(std::string(MachineIdPrefix) + std::string(machineId));
}

std::string Sha256Hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
    constexpr char Hex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        // High four bits first: the byte 0xA3 becomes "a3", and SHA-256's 32 bytes become 64
        // characters.
        hex += Hex[digest[i] >> 4];
        hex += Hex[digest[i] & 0xF];
    }
    return hex;
}

std::optional<std::string> RunningHostName() {
    std::array<char, 256> name{};
    // The last byte is kept out of the call and stays zero, so the text ends even if the name
    // fills the rest.
    if (gethostname(name.data(), name.size() - 1) != 0) {
        return std::nullopt;
    }
    return NonEmpty(std::string(name.data()));
}

}  // namespace sys
