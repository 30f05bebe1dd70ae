// Two or four games side by side, each board from a file converted with its
// own prefix for the names (G1_ for the first game, G2_ for the second, ...),
// all of them brought in by one include header:
//
//   kelvast match.pgn g1.inc -g1 -e --prefix=G1_
//   kelvast match.pgn g2.inc -g2 -e --prefix=G2_
//   printf '#include "%s"\n' g1.inc g2.inc > games.inc
//   povray boards.ini +HIgames.inc                 (the last positions)
//   povray boards.ini +HIgames.inc Declare=Ply=20  (each game at ply 20)
//
// Each board is Chess_Game_Board (chess_board.inc) of its prefix, moved to
// its place; each has its own caption below it: the move shown and the
// players. Games of different lengths each stop at their own end.
//
// Switches, each settable from the command line as Declare=Name=Value:
//   Boards     2 (default), side by side, or 4, two rows of two (G1_ and G2_
//              behind, G3_ and G4_ in front)
//   Ply        the ply every board shows; without it the animation clock
//              when animating, otherwise each game's last position
//   Hold, Caption, Quality, Test_View as in chess.pov (Test_View 1: all the
//              boards straight down, each square 1/8 of a board's width,
//              the boards 12 squares apart)
#version 3.7;

#ifndef (Boards) #declare Boards = 2; #end
#if (Boards != 2 & Boards != 4) #error "Boards must be 2 or 4." #end
#ifndef (Hold) #declare Hold = 0.4; #end
#ifndef (Caption) #declare Caption = 1; #end
#ifndef (Quality) #declare Quality = 1; #end
#ifndef (Test_View) #declare Test_View = 0; #end
#ifndef (Ply)
    #declare Ply = (clock_on ? clock : 10000);
#end

global_settings { assumed_gamma 1.0 max_trace_level 5 charset utf8 }

#include "chess_board.inc"
#include "chess_cameras.inc"
#include "chess_captions.inc"

#declare Prefixes = array[4] { "G1_", "G2_", "G3_", "G4_" }
// Board N's place: a row of two, or two rows of two, 12 squares apart.
#declare Spacing = 12;
#declare Columns = 2;
#declare Rows = Boards / Columns;
#macro Board_Place(N) <Spacing * mod(N, Columns), 0, Spacing * (Rows - 1 - div(N, Columns))> #end

// What the picture must hold: every board.
#declare Corners = dimension_size(Chess_Board_Bounds, 1);
#declare Bounds = array[Corners * Boards];
#for (N, 0, Boards - 1)
    #for (C, 0, Corners - 1)
        #declare Bounds[Corners * N + C] = Chess_Board_Bounds[C] + Board_Place(N);
    #end
#end
#declare Caption_Part = (Caption & Test_View != 1 ? 0.12 : 0);

#if (Test_View = 1)
    #declare Wide = Spacing * (Columns - 1) + 8;
    #declare Deep = Spacing * (Rows - 1) + 8;
    camera {
        orthographic
        location <Wide / 2 - 0.5, 7, Deep / 2 - 0.5>
        direction -y
        right Wide * x
        up Deep * z
    }
    background { rgb 0 }
#else
    Chess_Aim(<Spacing * (Columns - 1) / 2 + 3.5, 0.3, Spacing * (Rows - 1) / 2 + 3.5>, 30 + 8 * Rows, 0, 55)
    Chess_Fit(Bounds, Caption_Part)
    Chess_Camera()
    light_source { <-6, 24, -12> rgb <1, 0.96, 0.9> * 1.1 }
    light_source { <30, 16, -6> rgb <0.55, 0.6, 0.7> * 0.6 shadowless }
    plane {
        y, -0.14
        #if (Test_View) Chess_Flat_Texture(<0, 0, 0.25>) #else pigment { rgb Chess_Table_Colour } finish { ambient 0 diffuse 0.7 } #end
    }
    background { rgb Chess_Backdrop_Colour }
#end

// Where a point of the scene is in the picture plane at distance 1.
#macro Seen(Point)
    #local Offset = Point - Chess_Eye;
    (<vdot(Offset, Chess_Rightward), vdot(Offset, Chess_Upward), 0> / vdot(Offset, Chess_Ahead))
#end

#for (N, 0, Boards - 1)
    object { Chess_Game_Board(Prefixes[N], Ply, Hold, 0) translate Board_Place(N) }
    // The caption under the board's front edge: the move shown, the players.
    #if (Caption_Part > 0 & Chess_Has_Moves)
        #declare Left = Seen(Board_Place(N) + <-1.85, -0.14, -0.95>);
        #declare Right = Seen(Board_Place(N) + <8.85, -0.14, -0.95>);
        #declare Size = 0.025 * Chess_View_Height;
        #declare Width = Right.x - Left.x;
        Chess_Caption_Line(Chess_Move_Line(), Size, (Left.x + Right.x) / 2, min(Left.y, Right.y) - 1.3 * Size, Width)
        Chess_Caption_Line(Chess_Players_Line(), 0.75 * Size, (Left.x + Right.x) / 2, min(Left.y, Right.y) - 2.4 * Size,
                           Width)
    #end
#end
