// winhlp32.exe holds resources only; the generated resource source registers
// them when the library is loaded.
