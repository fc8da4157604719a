// The build step that compiles the liquid-glass programs (shader model 5.0) with D3DCompile
// and writes them as a C++ source of byte arrays, stored in the Windows program.
//   compile_programs.exe OUTPUT.cpp
#include <windows.h>

#include <d3dcompiler.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "liquid/renderer.hpp"

namespace {

using Compile = HRESULT(WINAPI*)(LPCVOID, SIZE_T, LPCSTR, const D3D_SHADER_MACRO*, ID3DInclude*, LPCSTR, LPCSTR,
                                 UINT, UINT, ID3DBlob**, ID3DBlob**);

struct Program {
  // Also forms the array's name in the output, "k" plus this, so it must match the names returned
  // by the switch written at the end. D3DCompile gets it as the source name for its messages.
  const char* name;
  const char* profile;
  // Passed on with its length, so it needs no terminating zero.
  std::string_view source;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: compile_programs OUTPUT.cpp\n", stderr);
    return 2;
  }
  HMODULE compiler = LoadLibraryW(L"d3dcompiler_47.dll");
  // A failed load and a failed lookup both end as null here, and one check below reports either
  // with the system's last error.
  auto compile = compiler ? reinterpret_cast<Compile>(reinterpret_cast<void*>(GetProcAddress(compiler, "D3DCompile"))) : nullptr;
  if (compile == nullptr) {
    std::fprintf(stderr, "d3dcompiler_47.dll is missing (error %lu)\n", GetLastError());
    return 1;
  }
  using quillet::liquid::frost_program;
  using quillet::liquid::frost_sums_program;
  using quillet::liquid::liquid_program;
  using quillet::liquid::vertex_program;
  const Program programs[] = {{"vertex", "vs_5_0", vertex_program()},
                              {"liquid", "ps_5_0", liquid_program()},
                              {"frost", "ps_5_0", frost_program()},
                              {"frost_sums", "ps_5_0", frost_sums_program()}};
  std::string out =
      "// Written by compile_programs from programs.cpp: the liquid-glass programs as D3DCompile made them.\n"
      "#include \"liquid/renderer.hpp\"\n\nnamespace quillet::liquid {\nnamespace {\n\n";
  for (const Program& p : programs) {
    ID3DBlob* code = nullptr;
    ID3DBlob* errors = nullptr;
    const HRESULT hr = compile(p.source.data(), p.source.size(), p.name, nullptr, nullptr, "main", p.profile,
                               D3DCOMPILE_OPTIMIZATION_LEVEL3, 0, &code, &errors);
    // Nothing has been written yet, so a program that fails to compile leaves an existing output
    // file as it was. The message blob may be null; the length is then 0 and nothing is printed
    // for it.
    if (FAILED(hr) || code == nullptr) {
      std::fprintf(stderr, "%s: D3DCompile failed (0x%08lx)\n%.*s\n", p.name, static_cast<unsigned long>(hr),
                   errors ? static_cast<int>(errors->GetBufferSize()) : 0,
                   errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
      return 1;
    }
    // Unsigned, so that bytes from 128 up are printed as 128 to 255. Negative numbers would not
    // fit the std::uint8_t initialisers.
    const auto* bytes = static_cast<const unsigned char*>(code->GetBufferPointer());
    out += "constexpr std::uint8_t k" + std::string(p.name) + "[] = {";
    for (SIZE_T i = 0; i < code->GetBufferSize(); ++i) {
      // Starts a new line before bytes 0, 24, 48 and so on.
      if (i % 24 == 0) out += "\n   ";
      out += " " + std::to_string(bytes[i]) + ",";
    }
    out += "\n};\n\n";
    code->Release();
    // Messages can come with a successful compile too, as warnings, so the blob is released here
    // as well.
    if (errors) errors->Release();
  }
  out +=
      "}  // namespace\n\n"
      "std::span<const std::uint8_t> compiled_program(LiquidProgram program) {\n"
      "  switch (program) {\n"
      "    case LiquidProgram::vertex: return kvertex;\n"
      "    case LiquidProgram::liquid: return kliquid;\n"
      "    case LiquidProgram::frost: return kfrost;\n"
      "    case LiquidProgram::frost_sums: return kfrost_sums;\n"
      "  }\n"
      "  return {};\n"
      "}\n\n}  // namespace quillet::liquid\n";
  // Binary mode keeps the line ends as written.
  FILE* file = std::fopen(argv[1], "wb");
  // The tests run in order: the file is closed only after a complete write, and the close is
  // checked because buffered bytes may fail to reach the disk only then.
  if (file == nullptr || std::fwrite(out.data(), 1, out.size(), file) != out.size() || std::fclose(file) != 0) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
