# Makes a text file for the Windows archive: CR LF line ends, and for the
# manual page the plain text that groff renders from it; a text given as
# BEFORE comes first, one given as AFTER last.
#   cmake -DIN=file -DOUT=file [-DMANUAL=ON] [-DBEFORE=file] [-DAFTER=file] -P windows-text.cmake
if(MANUAL)
  execute_process(COMMAND groff -man -Tascii -P-cbou "${IN}" OUTPUT_VARIABLE text
                  RESULT_VARIABLE failed ERROR_VARIABLE errors)
  if(failed OR errors)
    message(FATAL_ERROR "groff could not render ${IN}: ${errors}")
  endif()
else()
  file(READ "${IN}" text)
endif()
if(BEFORE)
  file(READ "${BEFORE}" before)
  set(text "${before}${text}")
endif()
if(AFTER)
  file(READ "${AFTER}" after)
  set(text "${text}\n${after}")
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
