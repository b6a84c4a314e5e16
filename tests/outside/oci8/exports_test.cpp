// The stand-in's shared library exports the OCI functions and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

// Runs nm over the built library, collects the names of the functions it defines for dynamic
// linking, and compares them as a set with the OCI names listed here. A missing function therefore
// fails the test just as an extra one does, and so does an nm that prints nothing.
TEST(Exports, OnlyTheOciFunctions) {
  const std::string cmd = std::string("nm -D --defined-only ") + OCI8_LIBRARY;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    char type = 0;
    char name[400];
    // The skipped address does not count in sscanf's result, so 2 means that both type and name
    // were read. Data symbols drop out here, while weak functions (W) stay in.
    if (std::sscanf(line, "%*s %c %399s", &type, name) == 2 && (type == 'T' || type == 'W')) {
      names.insert(name);
    }
  }
  pclose(p);
  const std::set<std::string> expected = {
      "OCIAttrGet", "OCIAttrSet", "OCIBindArrayOfStruct", "OCIBindByName", "OCIBindByPos",
      "OCIBindDynamic", "OCIBindObject", "OCIBreak", "OCICollAppend", "OCICollGetElem",
      "OCICollSize", "OCICollTrim", "OCIDefineArrayOfStruct", "OCIDefineByPos", "OCIDefineObject",
      "OCIDescribeAny", "OCIDescriptorAlloc", "OCIDescriptorFree", "OCIEnvInit", "OCIErrorGet",
      "OCIHandleAlloc", "OCIHandleFree", "OCIInitialize", "OCILobCopy", "OCILobGetLength",
      "OCILobRead", "OCILobWrite", "OCINumberFromInt", "OCINumberFromReal", "OCINumberToInt",
      "OCINumberToReal", "OCIObjectFree", "OCIObjectNew", "OCIObjectPin", "OCIParamGet",
      "OCIServerAttach", "OCIServerDetach", "OCISessionBegin", "OCISessionEnd",
      "OCIStmtExecute", "OCIStmtFetch", "OCIStmtGetPieceInfo", "OCIStmtPrepare",
      "OCIStmtSetPieceInfo", "OCIStringAssignText", "OCIStringPtr", "OCITransCommit",
      "OCITransRollback", "OCITypeByName"};
  std::set<std::string> functions;
  for (const std::string& n : names) {
    // The linker's own start and end routines may be exported too, so they are dropped by prefix
    // before comparing.
    if (n.rfind("_init", 0) != 0 && n.rfind("_fini", 0) != 0) functions.insert(n);
  }
  EXPECT_EQ(functions, expected);
}

}  // namespace
