      *> The history conversion in COBOL: reads the old records along
      *> their first 11 bytes, prints those, and writes each in the new
      *> layout into an indexed file with the new file's four keys
      *> (the unique 16-byte key as the record key). A record whose
      *> unique key repeats is left out, as the converter does.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. CONVHIST.
       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT OLD-FILE ASSIGN TO "OLDHIST.IDX"
               ORGANIZATION IS INDEXED
               ACCESS MODE IS DYNAMIC
               RECORD KEY IS OLD-SEQ
               ALTERNATE RECORD KEY IS OLD-KEY WITH DUPLICATES
               FILE STATUS IS OLD-STATUS.
           SELECT NEW-FILE ASSIGN TO "NEWHIST.IDX"
               ORGANIZATION IS INDEXED
               ACCESS MODE IS RANDOM
               RECORD KEY IS NEW-K3
               ALTERNATE RECORD KEY IS NEW-K0 WITH DUPLICATES
               ALTERNATE RECORD KEY IS NEW-K1 WITH DUPLICATES
               ALTERNATE RECORD KEY IS NEW-K2 WITH DUPLICATES
               FILE STATUS IS NEW-STATUS.
       DATA DIVISION.
       FILE SECTION.
       FD OLD-FILE.
       01 OLD-REC.
          05 OLD-SEQ  PIC 9(9).
          05 OLD-DATA.
             10 OLD-KEY  PIC X(11).
             10 FILLER   PIC X(235).
       FD NEW-FILE.
       01 NEW-REC.
          05 NEW-K3.
             10 NEW-K0   PIC X(12).
             10 FILLER   PIC X(4).
          05 NEW-K1      PIC X(30).
          05 NEW-K2      PIC X(30).
          05 FILLER      PIC X(169).
       WORKING-STORAGE SECTION.
       01 OLD-STATUS  PIC XX.
       01 NEW-STATUS  PIC XX.
       01 LEFT-OUT    PIC 9(9) VALUE 0.
       PROCEDURE DIVISION.
           OPEN INPUT OLD-FILE
           OPEN OUTPUT NEW-FILE
           MOVE LOW-VALUES TO OLD-KEY
           START OLD-FILE KEY IS >= OLD-KEY
               INVALID KEY MOVE "10" TO OLD-STATUS
           END-START
           MOVE LOW-VALUES TO NEW-REC
           PERFORM UNTIL OLD-STATUS = "10"
               READ OLD-FILE NEXT RECORD
                   AT END MOVE "10" TO OLD-STATUS
                   NOT AT END PERFORM COPY-ONE
               END-READ
           END-PERFORM
           CLOSE OLD-FILE NEW-FILE
           STOP RUN.
       COPY-ONE.
           DISPLAY OLD-KEY
           MOVE OLD-DATA(1:11)   TO NEW-REC(1:12)
           MOVE SPACES           TO NEW-REC(13:4)
           MOVE OLD-DATA(12:30)  TO NEW-REC(17:30)
           MOVE OLD-DATA(42:30)  TO NEW-REC(47:30)
           MOVE OLD-DATA(227:4)  TO NEW-REC(77:4)
           MOVE OLD-DATA(231:4)  TO NEW-REC(81:4)
           MOVE OLD-DATA(72:30)  TO NEW-REC(85:30)
           MOVE OLD-DATA(102:18) TO NEW-REC(115:18)
           MOVE OLD-DATA(120:30) TO NEW-REC(133:30)
           MOVE OLD-DATA(150:7)  TO NEW-REC(163:7)
           MOVE OLD-DATA(157:6)  TO NEW-REC(170:6)
           MOVE OLD-DATA(165:18) TO NEW-REC(176:18)
           MOVE OLD-DATA(207:20) TO NEW-REC(194:20)
           WRITE NEW-REC
               INVALID KEY ADD 1 TO LEFT-OUT
           END-WRITE.
