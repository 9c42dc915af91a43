#pragma once
// The program as a Jack client between runs: the connections of its ports
// are kept in the settings ("Audio.Jack.Connections") and made again when
// the ports come back; a port that never had any (the master output on a
// first start) goes to the server's physical playback ports unless
// "Audio.Jack.AutoConnect" is off; the inputs stay unconnected until the
// user connects them. The client library's own messages go to the log.
//
// The stored form is one text per port: the port's short name alone when
// it had no peer, else one "<port>\t<peer>" text per peer (our port names
// hold no tab). A settings file without the value is a first start.
//
// GUI thread.

#include "libs/gp/String.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class AudioSettings;
class SettingsStore;

namespace AudioDeviceJack {

constexpr const char* kConnectionsKey = "Audio.Jack.Connections";
constexpr const char* kAutoConnectKey = "Audio.Jack.AutoConnect";

using Records = std::map<std::string, std::vector<std::string>>;

std::vector<Hcy::GP::String> encode(const Records& records);
Records decode(const std::vector<Hcy::GP::String>& texts);

// The two keys join the settings registry (before the settings file is
// read: a key the registry does not know is not taken from the file).
void registerSettingsKeys();
// The stored connections and the auto-connect switch, handed to the Jack
// driver.
void readSettings(const SettingsStore& store);
// The connections as the ports have them now (or had them when they went).
void writeSettings(SettingsStore& store);
// The master's device channels (internal mixer) are the outputs a first
// start connects to physical playback 1 and 2; none when the switch is off.
std::map<uint32_t, uint32_t> masterOutputs(const AudioSettings& settings);
// From now on: the Jack driver asks the application's audio settings for
// the master's channels, and the client library's messages go to the log.
void joinJackDriver();

} // namespace AudioDeviceJack
