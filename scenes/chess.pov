// Animates one chess game converted by kelvast.
//
// The converted file comes in as POV-Ray's include header, so it is parsed
// before this scene and needs no renaming:
//
//   kelvast game.pgn -e
//   povray chess.ini +HIgame.pgn.inc
//
// chess.ini sets the version and maps the animation clock to plies. The
// converted file declares one spline per piece (S_<slot>_<side>), with the ply
// as time, x = file (0-7 for a-h), z = rank (0-7 for 1-8) and y = 8 once the
// piece has been taken; a piece stands on the square of ply k at time k. With
// -e it also declares the number of plies, the moves in SAN, their squares,
// the players and the result (see the README), which the caption and the
// highlights use, and when each pawn promoted into what. Without -e only the
// pieces are shown.
//
// This scene only puts together the kit's include files, each with one job,
// which a scene of your own can use as well:
//   chess_pieces.inc    the pieces' shapes
//   chess_looks.inc     materials and colours
//   chess_game.inc      the converted game's names, read under a prefix
//   chess_motion.inc    where each piece is at a ply, and the pieces there
//   chess_marks.inc     the squares of the last move and the king in check
//   chess_board.inc     the board with its frame, coordinates, pieces, marks
//   chess_cameras.inc   cameras that frame what they must hold, and lights
//   chess_captions.inc  the caption in the picture plane
// boards.pov shows two or four games side by side with them.
//
// Switches, each settable from the command line as Declare=Name=Value:
//   Ply        the ply to show (fractions show a move under way); without it
//              the animation clock (in plies) when animating, or, where the
//              array Frame_Plies is declared, its element for the frame, and
//              otherwise the last position of the game
//   Hold       the part of each ply held still after the move (default 0.4)
//   Camera     0 from White's side (default), 1 from Black's side, 2 straight
//              down, 3 a slow orbit (Orbit_Speed degrees per ply, default 6)
//   Layout     0 landscape, 1 portrait, 2 square (default: by the picture's
//              shape; see below)
//   Caption    0 to show no caption (default 1); Caption_Size, Caption_Red,
//              Caption_Green, Caption_Blue and Caption_Style set its size,
//              colour and font (see
//              chess_captions.inc)
//   Card       1 for the title card over the picture, 2 for the result
//              (default 0; a renderer may give one for each frame in the
//              array Frame_Cards)
//   Quality    0 for quick drafts: one hard-shadowed light, no reflections
//              (default 1)
//   Theme, Pieces, Look, Backdrop_Colour, Transparent
//              the board's theme, the piece set, the flat diagram look, the
//              table's colour, and no table or sky (see chess_looks.inc)
//   Show_Annotations  0 to leave out the annotations (see below; default 1)
//   Test_View  1 for a top-down orthographic view in flat colours that code
//              each piece's side and kind (see chess_looks.inc) and the
//              marked squares (see chess_marks.inc), used by the render tests
//              to read the position back from the picture; 2 for the chosen
//              camera in flat colours that code each square
//   Trace      1 to print where each piece is drawn (for the render tests)
#version 3.7;

#ifndef (S_QR_White)
    #error concat("No converted game given: convert one with 'kelvast game.pgn -e' and pass it with ",
                  "+HIgame.pgn.inc (or Include_Header=).")
#end
#ifndef (S_KRP_Black)
    #error "The converted game is incomplete (no S_KRP_Black): convert it again with 'kelvast game.pgn -e'."
#end

#ifndef (Test_View) #declare Test_View = 0; #end
#ifndef (Hold) #declare Hold = 0.4; #end
#ifndef (Camera) #declare Camera = 0; #end
#ifndef (Orbit_Speed) #declare Orbit_Speed = 6; #end
#ifndef (Caption) #declare Caption = 1; #end
#ifndef (Quality) #declare Quality = 1; #end
#ifndef (Show_Annotations) #declare Show_Annotations = 1; #end
#ifndef (Transparent) #declare Transparent = 0; #end
#ifndef (Look) #declare Look = 0; #end
#if (Hold < 0 | Hold > 0.9) #error "Hold must lie between 0 and 0.9 (the part of each ply held still)." #end

global_settings { assumed_gamma 1.0 max_trace_level 5 charset utf8 }

// Annotations: arrows, circles, badges, the evaluation bar, the clocks and
// the comment as a subtitle, drawn by annotations.inc from the -e
// declarations S_Comment, S_Glyph, S_Clock, S_Eval, S_Mate, S_HasEval,
// S_Arrows, S_ArrowPly, S_ArrowFrom, S_ArrowTo, S_ArrowColor, S_Circles,
// S_CirclePly, S_CircleAt and S_CircleColor, where the file has them (see
// there for its switches). It is included before the ply is set, which it
// may set itself (HoldAnnotated), and asks for room round the board
// (Annotation_Room), which the camera leaves; it draws once the camera is
// placed, reading the ply under way and the camera under the names it
// knows (Before, During, Motion, Shown, Settled, Eye, Ahead, Rightward,
// Upward, View_Width, View_Height), declared for it below.
#if (Show_Annotations)
    #ifdef (S_Comment) #include "annotations.inc" #end
#end
#ifndef (Annotation_Room) #declare Annotation_Room = <0, 0, 0>; #end

// The layout: 0 landscape, 1 portrait (the board across the width of a tall
// picture, its taken pieces behind and in front of it, the players above it
// and the move below), 2 square (like portrait, the caption below); by
// default from the picture's shape.
#ifndef (Layout)
    #declare Layout = (image_height > 1.25 * image_width ? 1 : (image_height > 0.9 * image_width ? 2 : 0));
#end
// Annotations that need room above the board (the evaluation bar and the
// clocks of a tall picture) keep the taken pieces beside it, and the
// caption below it.
#declare Annotated_Above = (Annotation_Room.y > 0);
#declare Chess_Trays_Across = (Layout != 0 & !Annotated_Above);

#include "chess_board.inc"
#include "chess_cameras.inc"
#include "chess_captions.inc"

// The ply shown. Past the last ply the splines hold their end points; with
// S_Plies known, the ply is held there too, so that everything that depends
// on it (promotions, the caption) stops with the game.
#ifndef (Ply)
    #if (clock_on)
        // A renderer may give the ply of each frame in a table.
        #ifdef (Frame_Plies)
            #declare Ply = Frame_Plies[frame_number - 1];
        #else
            #declare Ply = clock;
        #end
    #else
        #ifdef (S_Plies)
            #declare Ply = S_Plies;
        #else
            // Without S_Plies the length of the game is unknown; any ply past
            // its end shows the last position.
            #declare Ply = 10000;
        #end
    #end
#end
#ifdef (S_Plies)
    #if (Ply > S_Plies) #declare Ply = S_Plies; #end
    #debug concat("Showing ply ", str(Ply, 0, 1), " of ", str(S_Plies, 0, 0), "\n")
#end
#if (Ply < 0) #declare Ply = 0; #end

// A card over the picture: 1 the title, 2 the result (see
// chess_captions.inc); a renderer may give one for each frame.
#ifndef (Card)
    #if (clock_on)
        #ifdef (Frame_Cards) #declare Card = Frame_Cards[frame_number - 1]; #end
    #end
    #ifndef (Card) #declare Card = 0; #end
#end

#declare From_Black = (Camera = 1);
object { Chess_Game_Board("S_", Ply, Hold, From_Black) }

#if (Test_View = 1)
    Chess_Top_Camera()
    background { rgb 0 }
#else
    // The table, and the sky behind it; none for a picture to lay over
    // another, whose alpha channel (+UA) is then clear around the board.
    #if (Transparent)
        background { rgbt <0, 0, 0, 1> }
    #else
        plane {
            y, -0.14
            #if (Test_View)
                Chess_Flat_Texture(<0, 0, 0.25>)
            #elseif (Look = 1)
                Chess_Flat_Texture(Chess_Table_Colour)
            #else
                pigment { rgb Chess_Table_Colour }
                finish { ambient 0 diffuse 0.7 }
            #end
        }
        background { rgb Chess_Backdrop_Colour }
    #end

    // A tall picture looks down more steeply, so that the board fills more
    // of its height.
    #declare Elevation = (Layout = 1 & !Annotated_Above ? 60 : 50);
    // The flat look is a diagram: seen straight down from far away, so that
    // nothing is in perspective.
    #if (Look = 1) #declare Camera = 4; #end
    #switch (Camera)
        #case (4) Chess_Aim(<3.5, 0, 3.5>, 500, 0, 90) #break
        #case (1) Chess_Aim(<3.5, 0.3, 3.5>, 18, 180, Elevation) #break
        #case (2) Chess_Aim(<3.5, 0.3, 3.5>, 18, 0, 90) #break
        #case (3) Chess_Aim(<3.5, 0.3, 3.5>, 18, Orbit_Speed * Ply, Elevation - 8) #break
        #else Chess_Aim(<3.5, 0.3, 3.5>, 18, 0, Elevation)
    #end
    // What the picture must hold: the board; for the orbit, the board
    // turned any way.
    #if (Camera = 3)
        #declare Bounds = array[16];
        #for (N, 0, 15)
            #local Corner = <3.5, 0, 3.5> + vrotate(<6.96, 0, 0>, 45 * mod(N, 8) * y);
            #declare Bounds[N] = <Corner.x, (N < 8 ? -0.14 : 1.5), Corner.z>;
        #end
    #else
        #declare Bounds = Chess_Board_Bounds;
    #end
    // The caption goes below the board, or in portrait into the bands the
    // board leaves free above and below.
    #declare Captioned = (Caption & Chess_Has_Moves);
    #declare Caption_Part = (Captioned & (Layout != 1 | Annotated_Above) ? 0.16 : 0);
    #declare Chess_Room = Annotation_Room;
    Chess_Fit(Bounds, Caption_Part)
    #if (Layout = 1 & Captioned & Chess_View_Height < 1.3 * Chess_Block)
        // Too little room above and below: a strip below after all.
        #declare Caption_Part = 0.16;
        Chess_Fit(Bounds, Caption_Part)
    #end
    Chess_Camera()
    #if (Look != 1) Chess_Lights() #end
    #declare Caption_Bands = (Caption_Part = 0);
    #if (Captioned) Chess_Captions(Caption_Bands) #end
    #if (Card > 0 & Chess_Has_Moves & Test_View = 0) Chess_Card(Card) #end

    // The annotations, in the room they asked for (see above).
    #if (Show_Annotations)
        #ifdef (S_Comment)
            #declare Before = Chess_Before;
            #declare During = Chess_During;
            #declare Motion = Chess_Motion;
            #declare Shown = Chess_Shown;
            #declare Settled = Chess_Settled;
            #declare Eye = Chess_Eye;
            #declare Ahead = Chess_Ahead;
            #declare Rightward = Chess_Rightward;
            #declare Upward = Chess_Upward;
            #declare View_Width = Chess_View_Width;
            #declare View_Height = Chess_View_Height;
            Annotations(Chess_Bounds_Width, Chess_Bounds_Height, Chess_Block)
        #end
    #end
#end
