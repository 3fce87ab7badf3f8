// The example request and what a UTF-8 network sees of its answer, for the
// tests that drive a host end to end.
#pragma once

#include <string>

namespace biocompat::testing {

inline const std::string ExampleRequest = "!cp 11.11.1981 12.12.1980";

// The three lines of its reading, without target.
inline const std::string ExampleReading[] = {
    "\x03"
    "10Совместимость: \x03"
    "04физическая=80,06%\x03"
    "10, \x03"
    "03эмоциональная=49,95%\x03"
    "10, \x03"
    "11интеллектуальная=85,76%\x03"
    "10, \x03"
    "13интуитивная=62,46%\x03",
    "\x03"
    "10Идеальная совместимость физических ритмов. Женщину мало привлекает этот мужчина в душевном плане.",
    "\x03"
    "10Мужчина использует максимум услилий, чтобы завоевать такую женщину, ее же может привлекать ум "
    "мужчины или его длинный язык. Существует понимание друг друга на бессознательном уровне.",
};

inline const std::string BusyNotice = "Подождите, выполняется предыдущий запрос!";

}  // namespace biocompat::testing
