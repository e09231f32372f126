# Writes the text file IN to OUT with CR LF line ends, as Windows' editors expect, after the text
# of the file NOTE where one is given. Run with cmake -P.
file(READ ${IN} text)
if(NOTE)
  file(READ ${NOTE} note)
  string(PREPEND text "${note}")
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
