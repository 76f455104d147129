# Makes the folder of the kit's files on its boot floppy (and A: of
# tools/dosbox.sh): FILES, README, AUTOEXEC, and README.BAT, which shows
# README a page at a time (README.1, README.2, ...) for a DOS without MORE.
# A page holds at most 22 lines, so that it, its last line and PAUSE's fit a
# screen of 25; it ends at a blank line where one comes in its second half.
#
#   cmake -DOUT=FOLDER -DREADME=README.TXT -DAUTOEXEC=AUTOEXEC.BAT
#         "-DFILES=A;B;..." -P kitfolder.cmake
cmake_policy(VERSION 3.16)
set(page_lines 22)

file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
file(COPY ${FILES} ${README} ${AUTOEXEC} DESTINATION ${OUT})

# README's lines as line_0 ... (no lists: a line may hold ; [ or ]).
# file(READ) drops the CRs.
file(READ ${README} rest)
set(n 0)
while(NOT rest STREQUAL "")
  string(FIND "${rest}" "\n" at)
  if(at EQUAL -1)
    set(line_${n} "${rest}")
    set(rest "")
  else()
    string(SUBSTRING "${rest}" 0 ${at} line_${n})
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${rest}" ${at} -1 rest)
  endif()
  math(EXPR n "${n} + 1")
endwhile()

set(pages 0)
set(i 0)
while(i LESS n)
  if("${line_${i}}" STREQUAL "")
    math(EXPR i "${i} + 1")
    continue()
  endif()
  math(EXPR end "${i} + ${page_lines}")
  if(end LESS n)
    math(EXPR half "${i} + ${page_lines} / 2")
    set(cut ${end})
    set(b ${end})
    while(b GREATER half)
      if("${line_${b}}" STREQUAL "")
        set(cut ${b})
        break()
      endif()
      math(EXPR b "${b} - 1")
    endwhile()
    set(end ${cut})
  else()
    set(end ${n})
  endif()
  math(EXPR pages "${pages} + 1")
  set(page "")
  while(i LESS end)
    string(APPEND page "${line_${i}}\r\n")
    math(EXPR i "${i} + 1")
  endwhile()
  file(WRITE ${OUT}/README.${pages} "${page}")
endwhile()

set(bat "@ECHO OFF\r\nREM README.TXT a page at a time, for a DOS without MORE.\r\n")
foreach(p RANGE 1 ${pages})
  string(APPEND bat "CLS\r\nTYPE A:\\README.${p}\r\n")
  if(p EQUAL pages)
    string(APPEND bat "ECHO -- README.TXT page ${p} of ${pages}, the last --\r\n")
  else()
    string(APPEND bat "ECHO -- README.TXT page ${p} of ${pages} (Ctrl-C stops) --\r\nPAUSE\r\n")
  endif()
endforeach()
file(WRITE ${OUT}/README.BAT "${bat}")
