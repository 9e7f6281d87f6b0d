// Texts that must not compile as a type's prototype value: each compile
// fails and logs its expected message once (the messages are kept off the
// console). Header-only, for the tests of any subsystem's records.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "core/text/text_input_data_stream.h"
#include "object/reflection/compiled_attributes.h"
#include "object/reflection/type_identity.h"
#include "tests/support/log_capture.h"

struct CompileRefusal {
  const char* text;
  const char* message;
};

template <class T>
void ExpectCompileRefused(std::initializer_list<CompileRefusal> cases) {
  for (const CompileRefusal& c : cases) {
    LogCapture log;
    TextInputDataStream in(c.text, std::strlen(c.text));
    CompiledAttributes record;
    EXPECT_FALSE(record.Compile(in, TypeIdentityOf<T>(), nullptr)) << c.text;
    EXPECT_EQ(log.CountContaining(c.message), 1) << c.text;
  }
}
