# cli_win32_test.cmake -- kq.exe as a Windows user runs it, under EMULATOR (wine):
# CASE names what is checked.
#   nul         standard input from NUL (cmd's "< NUL") is no terminal: nobody is
#               asked, the reason is named, the exit code says so
#   names       names outside every old code page (Cyrillic, CJK, emoji, the euro
#               sign) are all stored, as UTF-8, and come back
#   paths       '/' in operands and -o; -o with a bare drive (Z:) is its current
#               directory
#   large       a member past 2 GiB (2,411,724,800 zero bytes, sparse where the
#               file system allows) is added and extracted whole; skipped where
#               the disk has less than 5 GB free
# KQ_EXE and KQ_DLL: the programs; WORK_DIR: a directory for this case's files.
set(work ${WORK_DIR}/cli_win32_${CASE})
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
file(COPY ${KQ_EXE} ${KQ_DLL} DESTINATION ${work})

# Runs kq.exe in work (or in kq_dir) through cmd, so that "< NUL" means the
# NUL device.
string(REPLACE "/" "\\" kq_exe "Z:${work}/kq.exe")
function(kq expected_exit)
  list(JOIN ARGN " " line)
  if(NOT kq_dir)
    set(kq_dir ${work})
  endif()
  execute_process(COMMAND ${EMULATOR} cmd /c "${kq_exe} ${line}" WORKING_DIRECTORY ${kq_dir}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 600)
  string(REPLACE "\r" "" out "${out}")
  string(REPLACE "\r" "" err "${err}")
  if(NOT result STREQUAL "${expected_exit}")
    message(FATAL_ERROR "kq.exe ${line}: exit ${result}, not ${expected_exit}\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

if(CASE STREQUAL "nul")
  file(WRITE ${work}/secret.txt "a secret\n")
  file(WRITE ${work}/password.txt "pä1\n")
  kq(0 a -q --password-file password.txt enc.arq secret.txt)
  # Without a password and with nobody to ask: named, exit 2 (before: asked
  # NUL, read nothing, "wrong password").
  kq(2 x enc.arq -o out "< NUL")
  if(NOT err MATCHES "enciphered, and no password given")
    message(FATAL_ERROR "no password, stdin NUL: ${err}")
  endif()
  if(EXISTS ${work}/out/secret.txt)
    message(FATAL_ERROR "extracted without a password")
  endif()
  kq(0 x -q --password-file password.txt enc.arq -o out "< NUL")
  file(READ ${work}/out/secret.txt back)
  if(NOT back STREQUAL "a secret\n")
    message(FATAL_ERROR "extracted with the password: '${back}'")
  endif()
  # An existing file with nobody to ask is kept and reported (exit 1), not
  # asked about (before: exit 255).
  file(WRITE ${work}/out/secret.txt "changed\n")
  kq(1 x --password-file password.txt enc.arq -o out "< NUL")
  file(READ ${work}/out/secret.txt back)
  if(NOT back STREQUAL "changed\n")
    message(FATAL_ERROR "an existing file was replaced without -y: '${back}'")
  endif()
elseif(CASE STREQUAL "names")
  set(names "привет.txt" "日本.txt" "emoji😀.txt" "€uro.txt" "café.txt" "plain.txt")
  foreach(name IN LISTS names)
    file(WRITE "${work}/tree/${name}" "${name}\n")
  endforeach()
  kq(0 a -q u.arq tree)
  kq(0 l u.arq)
  foreach(name IN LISTS names)
    if(NOT out MATCHES "tree/${name}\n")
      message(FATAL_ERROR "the listing lacks tree/${name} (stored as UTF-8):\n${out}")
    endif()
  endforeach()
  if(NOT out MATCHES " 6 members")
    message(FATAL_ERROR "not every file was added:\n${out}")
  endif()
  kq(0 x -q u.arq -o out)
  foreach(name IN LISTS names)
    if(NOT EXISTS "${work}/out/tree/${name}")
      message(FATAL_ERROR "not extracted: ${name}")
    endif()
    file(READ "${work}/out/tree/${name}" back)
    if(NOT back STREQUAL "${name}\n")
      message(FATAL_ERROR "${name} came back as '${back}'")
    endif()
  endforeach()
elseif(CASE STREQUAL "paths")
  file(WRITE ${work}/tree/sub/x.txt "x\n")
  file(WRITE ${work}/tree/y.txt "y\n")
  # Operands with '/' (before: "no file found"), a file and a pattern.
  kq(0 a -q p.arq tree/sub/x.txt)
  kq(0 a -q -r q.arq tree/*.txt)
  kq(0 l q.arq)
  if(NOT out MATCHES " tree/sub/x.txt\n" OR NOT out MATCHES " tree/y.txt\n")
    message(FATAL_ERROR "-r tree/*.txt:\n${out}")
  endif()
  kq(0 l p.arq)
  if(NOT out MATCHES " tree/sub/x.txt\n")
    message(FATAL_ERROR "a tree/sub/x.txt:\n${out}")
  endif()
  # A drive and the separators after it are never stored, with either
  # separator, also from a directory beside the tree (before: Z:/... stored
  # absolute names there).
  file(MAKE_DIRECTORY ${work}/beside)
  set(kq_dir ${work}/beside)
  string(REPLACE "/" "\\" backslashed "Z:${work}/tree")
  kq(0 a -q z1.arq "Z:${work}/tree")
  kq(0 l z1.arq)
  set(forward "${out}")
  kq(0 a -q z2.arq "${backslashed}")
  kq(0 l z2.arq)
  unset(kq_dir)
  if(NOT forward MATCHES " sub/x.txt\n" OR NOT forward MATCHES " y.txt\n" OR forward MATCHES "Z:"
     OR forward MATCHES " /" OR NOT out STREQUAL forward)
    message(FATAL_ERROR "Z:/.../tree stores:\n${forward}Z:\\...\\tree stores:\n${out}")
  endif()
  # -o with a bare drive is that drive's current directory (before: its
  # root, which under Wine's Z: is the host's /).
  file(REMOVE_RECURSE ${work}/tree)
  kq(0 x -q p.arq -o Z:)
  if(NOT EXISTS ${work}/tree/sub/x.txt)
    message(FATAL_ERROR "-o Z: did not extract into the current directory of Z:")
  endif()
  # -o with '/' between directories.
  kq(0 x -q q.arq -o out/deeper)
  if(NOT EXISTS ${work}/out/deeper/tree/y.txt)
    message(FATAL_ERROR "-o out/deeper")
  endif()
elseif(CASE STREQUAL "large")
  execute_process(COMMAND df -Pk ${work} OUTPUT_VARIABLE df)
  if(df MATCHES "\n[^ ]+ +[0-9]+ +[0-9]+ +([0-9]+)")
    set(free_kib ${CMAKE_MATCH_1})
  else()
    set(free_kib 0)
  endif()
  if(free_kib LESS 5000000)
    message("SKIPPED: cli_win32_large: ${work} has ${free_kib} KiB free; the member and its "
            "extracted copy need 5 GB")
    return()
  endif()
  # A file of zeros without blocks behind it: only the extracted copy takes
  # the room.
  execute_process(COMMAND truncate -s 2411724800 ${work}/zero.bin RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "truncate failed")
  endif()
  kq(0 a -q big.arq zero.bin)
  file(REMOVE ${work}/zero.bin)
  kq(0 l big.arq)
  if(NOT out MATCHES "2,411,724,800 +[0-9,]+ +[0-9]+% packed [^\n]* zero.bin")
    message(FATAL_ERROR "the member's listing:\n${out}")
  endif()
  kq(0 x -q big.arq -o out)
  file(SIZE ${work}/out/zero.bin size)
  if(NOT size EQUAL 2411724800)
    message(FATAL_ERROR "extracted ${size} bytes")
  endif()
  kq(0 t big.arq)
  file(REMOVE ${work}/out/zero.bin)
else()
  message(FATAL_ERROR "no such case: ${CASE}")
endif()
