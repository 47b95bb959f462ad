      *> Lists a record file along one of its keys, through the record
      *> manager's C interface (recmgr/recmgr.h): one record a line.
      *>   cobc -x -fstatic-call LISTFILE.cbl $(pkg-config --libs protr) \
      *>        -o listfile
      *>   ./listfile PEOPLE.DAT 1          (key 1; key 0 by default)
      *> Exit code 0, or 1 with the failing status on standard error.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. LISTFILE.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
      *> The call's parameters, in the C types of recmgr_call.
       01 OP          BINARY-SHORT SIGNED.
       01 POS-BLOCK   PIC X(128) VALUE LOW-VALUES.
       01 DATA-AREA   PIC X(4096).
       01 DATA-LEN    BINARY-SHORT UNSIGNED.
       01 KEY-BUF     PIC X(255).
       01 KEY-LEN     BINARY-CHAR UNSIGNED VALUE 255.
       01 KEY-NUM     BINARY-SHORT SIGNED.
      *> The status comes back as a C int16_t: its low 16 bits count.
       01 RESULT      BINARY-LONG SIGNED.
       01 STATUS-CODE PIC 9(5).
       01 WHAT        PIC X(8).
       01 ARG-KEY     PIC X(4).
       01 WALK-KEY    BINARY-SHORT SIGNED VALUE 0.
       PROCEDURE DIVISION.
           ACCEPT KEY-BUF FROM ARGUMENT-VALUE
           ACCEPT ARG-KEY FROM ARGUMENT-VALUE
           IF ARG-KEY NOT = SPACES
               COMPUTE WALK-KEY = FUNCTION NUMVAL(ARG-KEY)
           END-IF
           CALL "recmgr_load" RETURNING RESULT
           IF RESULT NOT = 0
               DISPLAY "listfile: no record manager" UPON SYSERR
               MOVE 1 TO RETURN-CODE
               STOP RUN
           END-IF

      *> Open read-only (mode -2); the name ends at the first space.
           MOVE "open" TO WHAT
           MOVE 0 TO OP
           MOVE 0 TO DATA-LEN
           MOVE -2 TO KEY-NUM
           PERFORM RECMGR-CALL
           PERFORM CHECK-STATUS

           MOVE "walk" TO WHAT
           MOVE 12 TO OP
           MOVE WALK-KEY TO KEY-NUM
           PERFORM UNTIL STATUS-CODE NOT = 0
               MOVE LENGTH OF DATA-AREA TO DATA-LEN
               PERFORM RECMGR-CALL
               IF STATUS-CODE = 0
                   DISPLAY DATA-AREA(1:DATA-LEN)
               END-IF
               MOVE 6 TO OP
           END-PERFORM
           IF STATUS-CODE NOT = 9
               PERFORM CHECK-STATUS
           END-IF

           MOVE "close" TO WHAT
           MOVE 1 TO OP
           MOVE 0 TO DATA-LEN
           PERFORM RECMGR-CALL
           PERFORM CHECK-STATUS
           MOVE 0 TO RETURN-CODE
           STOP RUN.

       RECMGR-CALL.
           CALL "recmgr_call" USING BY VALUE OP
                                    BY REFERENCE POS-BLOCK
                                    BY REFERENCE DATA-AREA
                                    BY REFERENCE DATA-LEN
                                    BY REFERENCE KEY-BUF
                                    BY VALUE KEY-LEN
                                    BY VALUE KEY-NUM
                              RETURNING RESULT
           END-CALL
           COMPUTE STATUS-CODE = FUNCTION MOD(RESULT, 65536).

       CHECK-STATUS.
           IF STATUS-CODE NOT = 0
               DISPLAY "listfile: " FUNCTION TRIM(WHAT) ": status "
                       STATUS-CODE UPON SYSERR
               MOVE 1 TO RETURN-CODE
               STOP RUN
           END-IF.
