      *> Loads a flat file of 246-byte old history records into an
      *> indexed file: a record number as primary key, the first 11
      *> bytes as an alternate key with duplicates.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. LOADOLD.
       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT FLAT-FILE ASSIGN TO "OLDHIST.FLAT"
               ORGANIZATION IS SEQUENTIAL
               FILE STATUS IS FLAT-STATUS.
           SELECT OLD-FILE ASSIGN TO "OLDHIST.IDX"
               ORGANIZATION IS INDEXED
               ACCESS MODE IS SEQUENTIAL
               RECORD KEY IS OLD-SEQ
               ALTERNATE RECORD KEY IS OLD-KEY WITH DUPLICATES
               FILE STATUS IS OLD-STATUS.
       DATA DIVISION.
       FILE SECTION.
       FD FLAT-FILE.
       01 FLAT-REC PIC X(246).
       FD OLD-FILE.
       01 OLD-REC.
          05 OLD-SEQ  PIC 9(9).
          05 OLD-DATA.
             10 OLD-KEY  PIC X(11).
             10 FILLER   PIC X(235).
       WORKING-STORAGE SECTION.
       01 FLAT-STATUS PIC XX.
       01 OLD-STATUS  PIC XX.
       01 COUNTER     PIC 9(9) VALUE 0.
       PROCEDURE DIVISION.
           OPEN INPUT FLAT-FILE
           OPEN OUTPUT OLD-FILE
           PERFORM UNTIL FLAT-STATUS = "10"
               READ FLAT-FILE
                   AT END CONTINUE
                   NOT AT END
                       ADD 1 TO COUNTER
                       MOVE COUNTER TO OLD-SEQ
                       MOVE FLAT-REC TO OLD-DATA
                       WRITE OLD-REC
               END-READ
           END-PERFORM
           CLOSE FLAT-FILE OLD-FILE
           STOP RUN.
