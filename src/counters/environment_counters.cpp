// Environment counter blocks (tags 0:3000 to 0:3003): energy, temperature,
// humidity and fans, as the sFlow discussion group proposed them.
#include "counters/counter_blocks.h"

namespace {

using W = FieldWidth;

constexpr CounterField kEnergy[] = {
    {"energy_voltage", W::u32},       // mV, 4294967295 unknown
    {"energy_current", W::u32},       // mA
    {"energy_real_power", W::u32},    // mW
    {"energy_power_factor", W::i32},  // hundredths of a percent; 2147483647 DC
    {"energy_energy", W::u32},        // mJ
    {"energy_errors", W::u32},
};

constexpr CounterField kTemperature[] = {
    {"temperature_minimum", W::i32},
    {"temperature_maximum", W::i32},
    {"temperature_errors", W::u32},
};

constexpr CounterField kHumidity[] = {
    {"humidity_relative", W::u32},
};

constexpr CounterField kFans[] = {
    {"fans_total", W::u32},
    {"fans_failed", W::u32},
    {"fans_speed", W::u32},
};

}  // namespace

void decodeEnergyCounters(Decoder& d) { decodeFields(d, kEnergy); }
void decodeTemperatureCounters(Decoder& d) { decodeFields(d, kTemperature); }
void decodeHumidityCounters(Decoder& d) { decodeFields(d, kHumidity); }
void decodeFanCounters(Decoder& d) { decodeFields(d, kFans); }
