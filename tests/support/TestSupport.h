#pragma once

// Helpers shared by the engine tests: fixture files of named arrays, the
// Status a call throws, and small images built from or read back into values.

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "Types/GeneralSize.h"
#include "Types/RawImage.h"
#include "Types/Status.h"

// ---- fixtures -------------------------------------------------------------------

// The named arrays of a fixture file under tests/data: a line "name count",
// then count values, repeated. Throws when the file holds no array.
inline std::map<std::string, std::vector<double>> readFixture(const std::string& file) {
    std::ifstream in(std::string(DRAVIK_TEST_DATA) + "/" + file);
    std::map<std::string, std::vector<double>> arrays;
    std::string name;
    std::size_t count = 0;
    while (in >> name >> count) {
        std::vector<double>& values = arrays[name];
        values.resize(count);
        for (double& v : values) in >> v;
    }
    if (arrays.empty()) throw std::runtime_error("cannot read fixture " + file);
    return arrays;
}

// One case of a fixture file whose arrays are named "<case>_<field>" (the
// field is what follows the last underscore).
struct FixtureCase {
    std::string name;
    std::map<std::string, std::vector<double>> fields;

    // The field's values; throws when the case has no such field.
    const std::vector<double>& operator[](const std::string& field) const {
        const auto found = fields.find(field);
        if (found == fields.end()) throw std::runtime_error("fixture case " + name + " has no " + field);
        return found->second;
    }
};

// The cases among the named arrays in the order of their names ("case03"
// sorts before "case10"); arrays whose name has no underscore are not cases.
inline std::vector<FixtureCase> fixtureCases(std::map<std::string, std::vector<double>> arrays) {
    std::map<std::string, FixtureCase> byName;
    for (auto& [name, values] : arrays) {
        const std::size_t split = name.rfind('_');
        if (split == std::string::npos) continue;
        FixtureCase& c = byName[name.substr(0, split)];
        c.name = name.substr(0, split);
        c.fields[name.substr(split + 1)] = std::move(values);
    }
    std::vector<FixtureCase> cases;
    for (auto& entry : byName) cases.push_back(std::move(entry.second));
    return cases;
}

// The cases of a fixture file.
inline std::vector<FixtureCase> readFixtureCases(const std::string& file) { return fixtureCases(readFixture(file)); }

// ---- Status ---------------------------------------------------------------------

// The code of a Status that carries the platform's size error (-6) as its
// 32-bit pattern.
constexpr unsigned int kSizeErrorCode = 4294967290u;

// Runs call and returns the Status it throws; fails the test (and returns a
// clear Status) when it throws none.
inline Status thrownStatus(const std::function<void()>& call) {
    try {
        call();
    } catch (const Status& s) {
        return s;
    }
    ADD_FAILURE() << "no Status thrown";
    return Status();
}

// The status is an error with these texts and code.
inline void expectStatus(const Status& s, const std::string& title, const std::string& message,
                         unsigned int code = 0) {
    EXPECT_TRUE(s.isError);
    EXPECT_EQ(s.title, title);
    EXPECT_EQ(s.message, message);
    EXPECT_EQ(s.code, code);
}

// The call throws an error Status with these texts and code.
inline void expectStatus(const std::function<void()>& call, const std::string& title, const std::string& message,
                         unsigned int code = 0) {
    try {
        call();
        ADD_FAILURE() << "no Status thrown, expected \"" << title << "\" / \"" << message << "\"";
    } catch (const Status& s) {
        expectStatus(s, title, message, code);
    }
}

// ---- images ---------------------------------------------------------------------

// A one-channel image of the size holding values in storage order (exactly
// width * height of them).
template <typename T>
RawImage<T> imageOf(const std::vector<T>& values, GeneralSize<unsigned int> size) {
    return RawImage<T>(values.data(), size);
}

// A one-row image of the values.
template <typename T>
RawImage<T> row(const std::vector<T>& values) {
    return imageOf(values, GeneralSize<unsigned int>(static_cast<unsigned int>(values.size()), 1u));
}

// A w x h image of the channels holding the values, each converted to T; the
// values must fill it exactly.
template <typename T, typename V = double>
RawImage<T> makeImage(unsigned int w, unsigned int h, const std::vector<V>& values, unsigned int channels = 1) {
    RawImage<T> image(GeneralSize<unsigned int>(w, h), channels);
    EXPECT_EQ(values.size(), static_cast<std::size_t>(w) * h * channels);
    for (std::size_t i = 0; i < values.size() && i < image.numberOfElements(); ++i)
        image.data()[i] = static_cast<T>(values[i]);
    return image;
}

// Elements start, start + 1, start + 2, ... in storage order.
template <typename T>
RawImage<T> sequence(GeneralSize<unsigned int> size, unsigned int channels = 1, T start = T(1)) {
    RawImage<T> image(size, channels);
    for (std::size_t i = 0; i < image.numberOfElements(); ++i) image.data()[i] = start + static_cast<T>(i);
    return image;
}

// The first count elements of an image in storage order; elements<double>(image, count)
// converts them.
template <typename To = void, typename T>
auto elements(const RawImage<T>& image, std::size_t count) {
    using Out = std::conditional_t<std::is_void_v<To>, T, To>;
    return std::vector<Out>(image.data(), image.data() + count);
}

// Every element of an image (all channels) in storage order.
template <typename To = void, typename T>
auto elements(const RawImage<T>& image) {
    return elements<To>(image, image.numberOfElements());
}
