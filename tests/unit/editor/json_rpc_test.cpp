#include "editor/json_rpc.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace pelk {
namespace {

TEST(JsonValue, ReadsAndWritesBackTheCanonicalForm) {
    struct Case {
        const char* text;
        const char* written;
    };
    const Case cases[] = {
        {" {\"a\" : [1, -2.5, 1e3, true, false, null], \"b\": {}} ",
         R"({"a":[1,-2.5,1000,true,false,null],"b":{}})"},
        {R"("q\"\\\/\b\f\n\r\t\u0001")", R"("q\"\\/\u0008\u000c\n\r\t\u0001")"},
        {R"("\u00e9\u20ac\ud83d\ude00")", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
        // A lone surrogate cannot be UTF-8: it is read as U+FFFD.
        {R"("\ud800x")", "\"\xEF\xBF\xBDx\""},
        {"[]", "[]"},
        {"0", "0"},
        {"1e999", "null"},
    };
    for (const Case& c : cases) {
        JsonValue value;
        std::string error;
        ASSERT_TRUE(ParseJson(c.text, value, error)) << c.text << ": " << error;
        EXPECT_EQ(value.Write(), c.written) << c.text;
    }
}

TEST(JsonValue, RefusesWhatIsNotJson) {
    const std::vector<std::string> bad = {
        "",
        "{",
        "[1,]",
        "{\"a\" 1}",
        "{a:1}",
        "01",
        "1.",
        "-",
        "+1",
        "tru",
        "\"abc",
        "\"a\nb\"",
        "\"\\x\"",
        "\"\\u12\"",
        "[1] 2",
        "nul",
        std::string(kMaxJsonDepth + 1, '['),
    };
    for (const std::string& text : bad) {
        JsonValue value;
        std::string error;
        EXPECT_FALSE(ParseJson(text, value, error)) << text;
        EXPECT_NE(error.find("byte "), std::string::npos) << text;
    }
}

TEST(JsonValue, LooksUpMembersAndWritesBadUtf8AsReplacement) {
    JsonValue value;
    std::string error;
    ASSERT_TRUE(ParseJson(R"({"id":7,"name":"x","list":[1,2],"big":1e300})", value, error));
    EXPECT_EQ(value["id"].Int(), 7);
    EXPECT_EQ(value["name"].Text(), "x");
    EXPECT_EQ(value["list"].Items().size(), 2u);
    EXPECT_TRUE(value["missing"]["deeper"].IsNull());
    EXPECT_EQ(value["big"].Int(-1), -1);
    EXPECT_EQ(value["name"].Int(-1), -1);
    EXPECT_EQ(JsonValue(std::string("a\xFF"
                                    "b\xC3"))
                  .Write(),
              "\"a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD\"");
}

// The channel between two files: the input as a client would send it, the output read back as frames.
class Channel : public ::testing::Test {
  protected:
    std::vector<JsonValue> Exchange(const std::string& input, std::vector<RpcMessage>& received) {
        const std::string in = dir_.Write("in", input);
        const int inFd = open(in.c_str(), O_RDONLY);
        const int outFd = open(dir_.File("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        {
            MessageStream stream(inFd, outFd);
            RpcChannel channel(stream);
            for (RpcMessage message; channel.Next(message);) received.push_back(message);
        }
        close(inFd);
        close(outFd);
        std::vector<JsonValue> sent;
        std::string out = dir_.Read("out");
        while (!out.empty()) {
            const size_t blank = out.find("\r\n\r\n");
            EXPECT_EQ(out.rfind("Content-Length: ", 0), 0u) << out;
            if (blank == std::string::npos) break;
            const size_t length = std::stoul(out.substr(16, blank - 16));
            JsonValue value;
            std::string error;
            EXPECT_TRUE(ParseJson(out.substr(blank + 4, length), value, error)) << error;
            sent.push_back(value);
            out.erase(0, blank + 4 + length);
        }
        return sent;
    }
    static std::string Frame(const std::string& body) {
        return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }

    test::ScratchDir dir_;
};

TEST_F(Channel, AnswersEachMalformedMessageAndKeepsReadingTheNext) {
    struct Bad {
        std::string frame;
        int code;
        JsonValue id;
    };
    const std::vector<Bad> bad = {
        {Frame("{not json"), kRpcParseError, JsonValue()},
        {"Content-Type: x\r\n\r\n", kRpcParseError, JsonValue()},
        {"Content-Length: 12x\r\n\r\n", kRpcParseError, JsonValue()},
        {Frame("[1,2]"), kRpcInvalidRequest, JsonValue()},
        {Frame(R"({"jsonrpc":"1.0","id":3,"method":"m"})"), kRpcInvalidRequest, JsonValue(3)},
        {Frame(R"({"jsonrpc":"2.0","id":4})"), kRpcInvalidRequest, JsonValue(4)},
        {Frame(R"({"jsonrpc":"2.0","id":[1],"method":"m"})"), kRpcInvalidRequest, JsonValue()},
        {Frame(R"({"jsonrpc":"2.0","id":5,"method":"m","params":7})"), kRpcInvalidRequest, JsonValue(5)},
        {"Content-Length: " + std::to_string(kMaxMessageBody + 1) + "\r\n\r\n" +
             std::string(kMaxMessageBody + 1, ' '),
         kRpcParseError, JsonValue()},
    };
    const std::string good = Frame(R"({"jsonrpc":"2.0","id":"g","method":"ping","params":{"a":1}})");
    std::string input;
    for (const Bad& b : bad) input += b.frame + good;
    // A notification, a response from the client, and a lower-case header with LF line ends.
    input += Frame(R"({"jsonrpc":"2.0","method":"note"})");
    input += Frame(R"({"jsonrpc":"2.0","id":9,"result":null})");
    const std::string last = R"({"jsonrpc":"2.0","method":"last"})";
    input += "content-length: " + std::to_string(last.size()) + "\n\n" + last + "\n\n";
    // A message cut short by the end of the input is dropped.
    input += "Content-Length: 100\r\n\r\n{";

    std::vector<RpcMessage> received;
    const std::vector<JsonValue> sent = Exchange(input, received);
    ASSERT_EQ(sent.size(), bad.size());
    for (size_t i = 0; i < bad.size(); ++i) {
        EXPECT_EQ(sent[i]["error"]["code"].Int(), bad[i].code) << i << ": " << sent[i].Write();
        EXPECT_EQ(sent[i]["id"].Write(), bad[i].id.Write()) << i;
        EXPECT_FALSE(sent[i]["error"]["message"].Text().empty());
    }
    ASSERT_EQ(received.size(), bad.size() + 3);
    for (size_t i = 0; i < bad.size(); ++i) {
        EXPECT_TRUE(received[i].IsRequest());
        EXPECT_EQ(received[i].id.Text(), "g");
        EXPECT_EQ(received[i].params["a"].Int(), 1);
    }
    EXPECT_TRUE(received[bad.size()].IsNotification());
    EXPECT_TRUE(received[bad.size() + 1].method.empty());
    EXPECT_EQ(received[bad.size() + 1].id.Int(), 9);
    EXPECT_EQ(received[bad.size() + 2].method, "last");
}

}  // namespace
}  // namespace pelk
