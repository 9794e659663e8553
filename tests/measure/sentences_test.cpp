// A sentence a result keeps in English is told in Russian from the catalogue
// the program ships, the sentences it holds included; anything else is told
// as it stands.
#include <gtest/gtest.h>

#include <string>

#include "measure/sentences.h"

namespace {

using measure::Say;
using measure::Sentence;

class Told : public testing::Test {
protected:
    void SetUp() override { translation::SpeakRussian(); }
};

struct TellingCase {
    const char* name;
    std::string english;
    std::string russian;
};

TEST_F(Told, SpeaksEverySentenceWithItsValues) {
    const TellingCase cases[] = {
        {"plain", Say(Sentence::KernelThrottledIt),
         "ядро снижало его частоту (троттлинг) во время измерения"},
        {"values with formats", Say(Sentence::SlowerOverRounds, 16.43, 3, 13.0, 19.94),
         "на 16.4 % медленнее медианы ЦП того же типа (раундов: 3, 95 % ДИ от 13.0 до 19.9 %)"},
        {"a value with commas", Say(Sentence::ComputedWronglyInRuns, "3, 7, 13"),
         "неверный результат в прогонах 3, 7, 13"},
        {"a list of sentences",
         Say(Sentence::MachineChecksCounted, Say(Sentence::MachineChecksOnCpu, 2, 0) + ", " +
                                                 Say(Sentence::MachineChecksOnCpu, 1, 3)),
         "во время измерения ядро отметило исключения контроля машины (2 на ЦП 0, 1 на ЦП 3): "
         "процессор сообщил об аппаратной ошибке; смотрите журнал ядра (journalctl -k) и "
         "вердикт ЦП"},
        {"a sentence in a sentence whose value has commas",
         Say(Sentence::DisturbedResult, Say(Sentence::NamedResult, 3, "tuned, bench-1"),
             "busy, spread"),
         "результат 3 (tuned, bench-1): измерению мешали (занят, разброс); разница может "
         "объясняться моментом, а не машиной; измерьте снова на ненагруженной машине"},
        {"the longer of two templates alike", Say(Sentence::PerCpuScoreRange, 52, 54),
         "52–54 мс на ЦП"},
        {"no template", "a reason from a newer version", "a reason from a newer version"},
    };
    for (const auto& [name, english, russian] : cases) {
        EXPECT_EQ(measure::Told(english), russian) << name;
    }
}

// A stored text is anyone's: one whose pieces recur everywhere is given up
// on, not searched for ever.
TEST_F(Told, GivesUpOnATangledText) {
    std::string tangled;
    for (int i = 0; i < 20'000; ++i) {
        tangled += "CPU 1 on CPU 2 of ";
    }
    tangled += "% slower than the median of its kind over";
    EXPECT_EQ(measure::Told(tangled), tangled);
}

}  // namespace
