// Sixteen processes of one publisher, each with its own session of the shared library on one
// storage folder, write product attributes at once; afterwards every attribute is in the
// store and every file parses. The long form of the same run is tools/run-client-stress.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/scratch_folder.h"
#include "tests/support/xml_tree.h"

namespace {

constexpr int kProcesses = 16;
constexpr int kWrites = 20;

int RunProgram(const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(args[0].c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(ClientStressTest, ProcessesWritingAttributesAtOnceLoseNone) {
  zyk_test::ScratchFolder folder;
  ASSERT_EQ(RunProgram({ZYK_CLIENT_STRESS_PATH, "--processes", std::to_string(kProcesses),
                        "--writes", std::to_string(kWrites), "--folder", folder.root().string()}),
            0);

  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder.root())) {
    files.insert(entry.path().filename().string());
  }
  EXPECT_EQ(files, (std::set<std::string>{"productconfig.xml", "update.xml"}))
      << "a rewrite left a file behind";

  const std::vector<std::string> client = zyk_test::XmlElements(folder.Path("update.xml"));
  ASSERT_GE(client.size(), 4u) << "update.xml does not parse";
  EXPECT_EQ(client[3].rfind("ClientConfig/Collection/Group/Attribute name=id = 8:stress-", 0), 0u)
      << client[3];

  const std::vector<std::string> product = zyk_test::XmlElements(folder.Path("productconfig.xml"));
  ASSERT_FALSE(product.empty()) << "productconfig.xml does not parse";
  EXPECT_EQ(
      std::count(product.begin(), product.end(), "ProductConfig/Collection/Group name=Stress"), 1);
  std::multiset<std::string> attributes;
  for (const std::string& line : product) {
    if (line.rfind("ProductConfig/Collection/Group/Attribute name=w", 0) == 0)
      attributes.insert(line);
  }
  std::multiset<std::string> expected;
  for (int k = 0; k < kProcesses; ++k) {
    for (int i = 0; i < kWrites; ++i) {
      std::string line = "ProductConfig/Collection/Group/Attribute name=w";
      line.append(std::to_string(k)).append("_").append(std::to_string(i)).append(" = ");
      line.append(std::to_string(k)).append(":").append(std::to_string(i));
      expected.insert(line);
    }
  }
  EXPECT_EQ(attributes, expected);
}

}  // namespace
